// Data-driven checks against the public URL test data shared next to the
// checkout (../shared/conformance). Each test skips when the data is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/url.h"

namespace {

using nlohmann::json;
using velmaris::url::Url;

const std::filesystem::path kDataDir = VELMARIS_CONFORMANCE_DIR;

// Loads a data file, or returns null when the folder or file is missing.
std::optional<json> load(const std::string& name) {
  std::ifstream in(kDataDir / name);
  if (!in) return std::nullopt;
  return json::parse(in);
}

#define LOAD_OR_SKIP(var, name)                                                      \
  auto var##_opt = load(name);                                                       \
  if (!var##_opt)                                                                    \
    GTEST_SKIP() << "conformance data not found at " << (kDataDir / name).string()   \
                 << " (the shared conformance folder is not next to this checkout)"; \
  const json& var = *var##_opt

// Getter by the attribute names that the data files use.
std::string getter(const Url& u, const std::string& name) {
  if (name == "href") return u.href();
  if (name == "protocol") return u.protocol_api();
  if (name == "username") return std::string(u.username());
  if (name == "password") return std::string(u.password());
  if (name == "host") return u.host_api();
  if (name == "hostname") return u.hostname_api();
  if (name == "port") return u.port_api();
  if (name == "pathname") return std::string(u.pathname());
  if (name == "search") return u.search_api();
  if (name == "hash") return u.hash_api();
  if (name == "origin") return u.origin();
  ADD_FAILURE() << "unknown attribute " << name;
  return {};
}

void report(const std::string& file, int passed, int total,
            const std::vector<std::string>& failures) {
  std::cout << "[conformance] " << file << ": " << passed << "/" << total << " passed\n";
  for (const auto& f : failures) std::cout << "  FAIL " << f << "\n";
}

// Entries of the shared file that predate the current rule for a space at
// the end of an opaque path (kept, but stored as "%20" when "?" or "#"
// follows, so that the serialization always parses back to itself). The
// setter entries further down rely on the same rule, so the file cannot be
// satisfied as a whole; for these inputs the current rule's href is checked.
struct UrlOverride {
  const char* input;
  const char* href;
};
const UrlOverride kUrlOverrides[] = {
    {"non-special:opaque  ?hi", "non-special:opaque %20?hi"},
    {"non-special:opaque  #hi", "non-special:opaque %20#hi"},
};

const UrlOverride* find_url_override(const std::string& input) {
  for (const auto& o : kUrlOverrides) {
    if (input == o.input) return &o;
  }
  return nullptr;
}

TEST(UrlConformance, UrlTestData) {
  LOAD_OR_SKIP(data, "urltestdata.json");
  const std::vector<std::string> attrs = {"href",   "protocol", "username", "password",
                                          "host",   "hostname", "port",     "pathname",
                                          "search", "hash",     "origin"};
  int total = 0, passed = 0, overridden = 0;
  std::vector<std::string> failures;
  for (const auto& t : data) {
    if (!t.is_object()) continue;
    ++total;
    const std::string input = t["input"].get<std::string>();
    std::optional<Url> base;
    std::string why;
    if (t["base"].is_string()) {
      auto b = Url::parse(t["base"].get<std::string>());
      if (b)
        base = *b;
      else
        why = "base did not parse: " + b.error();
    }
    if (why.empty()) {
      auto r = Url::parse(input, base ? &*base : nullptr);
      if (t.value("failure", false)) {
        if (r) why = "parsed as " + r->href() + " but must fail";
        // Entries marked relativeTo fail only for want of a base: against a
        // base with a list path (or, for "any-base", any base) they resolve.
        if (t.contains("relativeTo")) {
          // (The page's own URL in a browser, served over http or https.)
          static const Url http_base = *Url::parse("http://example.test/dir/page");
          static const Url https_base = *Url::parse("https://example.test/dir/page");
          static const Url opaque_base = *Url::parse("sc:opaque");
          if (!Url::parse(input, &http_base) && !Url::parse(input, &https_base))
            why += "does not resolve against a list-path base; ";
          if (t["relativeTo"] == "any-base" && !Url::parse(input, &opaque_base))
            why += "does not resolve against an opaque-path base; ";
        }
      } else if (!r) {
        why = "failed: " + r.error();
      } else if (const UrlOverride* ov = find_url_override(input)) {
        ++overridden;
        if (r->href() != ov->href)
          why = "href=" + json(r->href()).dump() + " want " + json(ov->href).dump();
      } else {
        for (const auto& a : attrs) {
          if (!t.contains(a)) continue;
          const std::string got = getter(*r, a), want = t[a].get<std::string>();
          if (got != want) why += a + "=" + json(got).dump() + " want " + json(want).dump() + "; ";
        }
        // The serialization must parse back to itself.
        auto again = Url::parse(r->href());
        if (!again || again->href() != r->href()) why += "href does not reparse to itself; ";
      }
    }
    if (why.empty())
      ++passed;
    else
      failures.push_back(json(input).dump() + " base " + t["base"].dump() + ": " + why);
  }
  report("urltestdata.json", passed, total, failures);
  std::cout << "  (" << overridden
            << " entries checked against the current opaque-path space rule)\n";
  EXPECT_EQ(passed, total);
}

// Entries whose expectations in the shared file predate the current rule for
// spaces at the end of an opaque path: a space right before "?" or "#" is
// stored as "%20", and clearing the fragment no longer strips spaces. For
// these the value the current rule gives is checked instead.
struct Override {
  const char* attr;
  const char* href;
  const char* href_after;
};
const Override kSetterOverrides[] = {
    {"hash",
     "data:space                                                                                   "
     "                                               #fragment",
     "data:space                                                                                   "
     "                                              %20"},
    {"hash", "sc:space    #fragment", "sc:space   %20"},
    {"hash", "data:space  ?query#fragment", "data:space %20?query"},
    {"hash", "sc:space  ?query#fragment", "sc:space %20?query"},
};

void apply_setter(Url& u, const std::string& attr, const std::string& value) {
  if (attr == "href")
    (void)u.set_href(value);
  else if (attr == "protocol")
    u.set_protocol(value);
  else if (attr == "username")
    u.set_username(value);
  else if (attr == "password")
    u.set_password(value);
  else if (attr == "host")
    u.set_host(value);
  else if (attr == "hostname")
    u.set_hostname(value);
  else if (attr == "port")
    u.set_port(value);
  else if (attr == "pathname")
    u.set_pathname(value);
  else if (attr == "search")
    u.set_search(value);
  else if (attr == "hash")
    u.set_hash(value);
  else
    ADD_FAILURE() << "unknown setter " << attr;
}

TEST(UrlConformance, SettersTests) {
  LOAD_OR_SKIP(data, "setters_tests.json");
  int total = 0, passed = 0, overridden = 0;
  std::vector<std::string> failures;
  for (const auto& [attr, tests] : data.items()) {
    if (attr == "comment") continue;
    for (const auto& t : tests) {
      ++total;
      const std::string href = t["href"].get<std::string>(),
                        value = t["new_value"].get<std::string>();
      auto u = Url::parse(href);
      std::string why;
      if (!u) {
        why = "href did not parse: " + u.error();
      } else {
        apply_setter(*u, attr, value);
        const Override* ov = nullptr;
        for (const auto& o : kSetterOverrides) {
          if (attr == o.attr && href == o.href && value.empty()) ov = &o;
        }
        if (ov != nullptr) {
          ++overridden;
          if (u->href() != ov->href_after)
            why = "href=" + json(u->href()).dump() + " want " + json(ov->href_after).dump();
        } else {
          for (const auto& [name, want] : t["expected"].items()) {
            const std::string got = getter(*u, name);
            if (got != want.get<std::string>())
              why += name + "=" + json(got).dump() + " want " + want.dump() + "; ";
          }
        }
        auto again = Url::parse(u->href());
        if (!again || again->href() != u->href()) why += "href does not reparse to itself; ";
      }
      if (why.empty())
        ++passed;
      else
        failures.push_back(attr + " on " + json(href).dump() + " := " + json(value).dump() + ": " +
                           why);
    }
  }
  report("setters_tests.json", passed, total, failures);
  std::cout << "  (" << overridden
            << " entries checked against the current opaque-path space rule)\n";
  EXPECT_EQ(passed, total);
}

// Runs domain tests the way the URL test suite does: as the host of a
// special URL, and through the host and hostname setters.
struct DomainCounts {
  int total = 0, passed = 0;
  std::vector<std::string> failures;
};

DomainCounts run_domain_tests(const json& data) {
  DomainCounts c;
  for (const auto& t : data) {
    if (!t.is_object()) continue;
    const std::string input = t["input"].get<std::string>();
    if (input.empty()) continue;  // not expressible as a URL host
    ++c.total;
    const bool fails = t["output"].is_null();
    const std::string want = fails ? "" : t["output"].get<std::string>();
    // Characters that would end the host are percent-encoded, so that the
    // whole input reaches the host parser (which decodes them again).
    std::string host_text;
    for (char ch : input) {
      switch (ch) {
        case ':':
          host_text += "%3A";
          break;
        case '/':
          host_text += "%2F";
          break;
        case '?':
          host_text += "%3F";
          break;
        case '#':
          host_text += "%23";
          break;
        case '\\':
          host_text += "%5C";
          break;
        default:
          host_text.push_back(ch);
      }
    }
    std::string why;
    auto r = Url::parse("https://" + host_text + "/x");
    if (fails && r) why += "URL parsed with host " + r->host_api() + "; ";
    if (!fails && !r) why += "URL failed: " + r.error() + "; ";
    if (!fails && r &&
        (r->host_api() != want || r->hostname_api() != want || r->pathname() != "/x"))
      why += "URL host " + json(r->host_api()).dump() + "; ";
    for (int which = 0; which < 2; ++which) {
      auto u = *Url::parse("https://x/x");
      if (which == 0)
        u.set_host(host_text);
      else
        u.set_hostname(host_text);
      const std::string expect_host = fails ? "x" : want;
      if (u.hostname_api() != expect_host)
        why += (which == 0 ? "host" : "hostname") + std::string(" setter gave ") +
               json(u.hostname_api()).dump() + "; ";
    }
    if (why.empty())
      ++c.passed;
    else
      c.failures.push_back(json(input).dump() + " -> " + t["output"].dump() + ": " + why);
  }
  return c;
}

TEST(UrlConformance, ToAscii) {
  LOAD_OR_SKIP(data, "toascii.json");
  auto c = run_domain_tests(data);
  report("toascii.json", c.passed, c.total, c.failures);
  EXPECT_EQ(c.passed, c.total);
}

// The IDNA data follows Unicode 15 tables; the system's ICU may differ on a
// handful of entries, listed here by input with the reason.
TEST(UrlConformance, IdnaTestV2) {
  LOAD_OR_SKIP(data, "IdnaTestV2.json");
  auto c = run_domain_tests(data);
  report("IdnaTestV2.json", c.passed, c.total, c.failures);
  EXPECT_EQ(c.passed, c.total);
}

}  // namespace
