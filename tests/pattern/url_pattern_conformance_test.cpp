// Data-driven check of the URL pattern matcher against the public URL
// pattern test data shared next to the checkout (../shared/conformance).
// Skips when the data is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/url.h"
#include "support/url_pattern.h"

namespace {

using nlohmann::json;
using velmaris::Result;
using velmaris::url::Url;
using velmaris::url::UrlPattern;
using velmaris::url::UrlPatternInit;
using velmaris::url::UrlPatternOptions;
using velmaris::url::UrlPatternResult;

const std::filesystem::path kDataDir = VELMARIS_CONFORMANCE_DIR;
// These names serve both as keys in the JSON data and as arguments to the component look-ups.
// Their order also decides which mismatch is reported, since an outcome keeps its first reason.
const std::vector<std::string> kComponents = {"protocol", "username", "password", "hostname",
                                              "port",     "pathname", "search",   "hash"};

// The data holds a few lone UTF-16 surrogate escapes, which UTF-8 cannot
// carry; they become U+FFFD, as a USVString conversion would make them.
std::string replace_lone_surrogates(const std::string& text) {
  auto surrogate_at = [&](std::size_t i, bool high) {
    // The length check comes first, so the indexing and the four-digit substring below stay inside
    // the text, also when the caller asks about i + 6.
    if (i + 6 > text.size() || text[i] != '\\' || (text[i + 1] != 'u' && text[i + 1] != 'U'))
      return false;
    const std::string hex = text.substr(i + 2, 4);
    // std::stoul throws when there is nothing to convert and stops quietly at the first non-digit,
    // so all four characters are checked before it runs.
    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    const unsigned v = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
    return high ? (v >= 0xD800 && v <= 0xDBFF) : (v >= 0xDC00 && v <= 0xDFFF);
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    // A high half directly followed by a low half is a valid pair. Its 12 characters are copied
    // unchanged, and the index moves 11 because the loop adds the last step.
    if (surrogate_at(i, true) && surrogate_at(i + 6, false)) {
      out += text.substr(i, 12);
      i += 11;
    } else if (surrogate_at(i, true) || surrogate_at(i, false)) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out += text.substr(i, 2);
      ++i;
    }
  }
  return out;
}

// An absent file gives nullopt, which the caller turns into a skip. Malformed JSON makes
// json::parse throw, so damaged data fails the test instead of skipping it.
std::optional<json> load(const std::string& name) {
  std::ifstream in(kDataDir / name);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  // The replacement has to work on the raw text, because the parser itself rejects a lone
  // surrogate escape.
  return json::parse(replace_lone_surrogates(buffer.str()));
}

UrlPatternInit init_of(const json& j) {
  UrlPatternInit init;
  auto field = [&](const char* key, std::optional<std::string>& out) {
    // A missing key leaves the field unset, while a key with "" sets it to the empty string. The
    // two must stay distinct, since an unset component is left open.
    if (j.contains(key)) out = j.at(key).get<std::string>();
  };
  field("protocol", init.protocol);
  field("username", init.username);
  field("password", init.password);
  field("hostname", init.hostname);
  field("port", init.port);
  field("pathname", init.pathname);
  field("search", init.search);
  field("hash", init.hash);
  field("baseURL", init.base_url);
  return init;
}

// The component value the URL API's getter gives, without its punctuation.
std::string base_component(const Url& url, const std::string& component) {
  if (component == "protocol") return std::string(url.scheme());
  if (component == "hostname") return url.hostname_api();
  if (component == "port") return url.port_api();
  if (component == "pathname") return std::string(url.pathname());
  if (component == "search") return std::string(url.query().value_or(""));
  if (component == "hash") return std::string(url.fragment().value_or(""));
  return std::string();
}

// The component pattern expected when the entry does not name one: the
// pattern's own text, a wildcard when an earlier component is given, the
// base URL's value, or a wildcard.
std::string implied_pattern(const json& entry, const std::string& component) {
  // Lists, for each component, the ones that count as earlier. Its keys must cover all of
  // kComponents, because the look-up below uses at(), which throws for an unknown name.
  static const std::map<std::string, std::vector<std::string>> kEarlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}}};
  const json& args = entry.at("pattern");
  // Checked before everything else, so a listed component is expected to be empty even where a
  // later rule would give a wildcard.
  if (entry.contains("exactly_empty_components")) {
    for (const auto& c : entry.at("exactly_empty_components")) {
      if (c == component) return "";
    }
  }
  std::optional<std::string> base_text;
  // A baseURL inside the dict wins over a string given as the second argument.
  if (!args.empty() && args[0].is_object() && args[0].contains("baseURL")) {
    base_text = args[0].at("baseURL").get<std::string>();
  } else if (args.size() > 1 && args[1].is_string()) {
    base_text = args[1].get<std::string>();
  }
  if (!args.empty() && args[0].is_object()) {
    if (args[0].contains(component) && !args[0].at(component).get<std::string>().empty()) {
      return args[0].at(component).get<std::string>();
    }
    for (const auto& earlier : kEarlier.at(component)) {
      if (args[0].contains(earlier)) return "*";
    }
  }
  // Username and password are not taken from a base URL, so they fall through to the wildcard.
  if (base_text && component != "username" && component != "password") {
    auto base = Url::parse(*base_text);
    if (base) return base_component(*base, component);
  }
  return "*";
}

// Collects the verdict for one entry. Later failures do not overwrite the first reason, so checks
// can go on after a mismatch.
struct Outcome {
  bool passed = true;
  std::string reason;
  void fail(std::string why) {
    if (passed) reason = std::move(why);
    passed = false;
  }
};

Result<std::optional<UrlPatternResult>> run_exec(const UrlPattern& pattern, const json& inputs) {
  // An entry without inputs is run as an empty dict.
  if (inputs.empty()) return pattern.exec(UrlPatternInit{});
  std::optional<std::string> base;
  if (inputs.size() > 1) base = inputs[1].get<std::string>();
  if (inputs[0].is_string()) {
    return pattern.exec(inputs[0].get<std::string>(),
                        base ? std::optional<std::string_view>(*base) : std::nullopt);
  }
  return pattern.exec(init_of(inputs[0]),
                      base ? std::optional<std::string_view>(*base) : std::nullopt);
}

// Runs one data entry in stages: read the arguments, compile, compare component patterns, then
// execute and compare the groups. A constructor or exec result that settles the entry returns
// early, so later stages can rely on a compiled pattern and a match.
Outcome run_entry(const json& entry) {
  Outcome outcome;
  const json& args = entry.at("pattern");
  UrlPatternOptions options;
  std::optional<std::string> base;
  // (input, options) or (input, baseURL[, options]); with three arguments the
  // second is always the base URL, and an object there stringifies to
  // "[object Object]".
  for (std::size_t i = 1; i < args.size(); ++i) {
    const bool base_slot = i == 1 && (args.size() == 3 || args[i].is_string());
    if (base_slot) {
      base = args[i].is_string() ? args[i].get<std::string>() : std::string("[object Object]");
    } else if (args[i].is_object() && args[i].contains("ignoreCase")) {
      options.ignore_case = args[i].at("ignoreCase").get<bool>();
    }
  }
  // Exactly one of the branches below fills this, so it can be dereferenced afterwards without a
  // check.
  std::optional<Result<UrlPattern>> compiled;
  if (args.empty()) {
    compiled.emplace(UrlPattern::compile(UrlPatternInit{}, options));
  } else if (args[0].is_string()) {
    compiled.emplace(
        UrlPattern::compile(args[0].get<std::string>(),
                            base ? std::optional<std::string_view>(*base) : std::nullopt, options));
  } else if (base) {
    // The dict form of compile used here has no base parameter, so the refusal is produced on the
    // spot. It then goes through the same checks as a real constructor error.
    compiled.emplace(velmaris::make_error("a base URL cannot be given with an init dict"));
  } else {
    compiled.emplace(UrlPattern::compile(init_of(args[0]), options));
  }
  // expected_obj is either the string "error" or an object of component patterns.
  const bool expect_error = entry.contains("expected_obj") && entry.at("expected_obj") == "error";
  if (expect_error) {
    if (compiled->ok()) outcome.fail("constructor: expected an error");
    return outcome;
  }
  if (!compiled->ok()) {
    outcome.fail("constructor: unexpected error: " + compiled->error());
    return outcome;
  }
  const UrlPattern& pattern = compiled->value();
  for (const auto& component : kComponents) {
    std::string expected;
    if (entry.contains("expected_obj") && entry.at("expected_obj").contains(component)) {
      expected = entry.at("expected_obj").at(component).get<std::string>();
    } else {
      expected = implied_pattern(entry, component);
    }
    const std::string actual = pattern.component_pattern(component);
    if (actual != expected) {
      outcome.fail(component + " pattern: got \"" + actual + "\", expected \"" + expected + "\"");
    }
  }
  // A missing expected_match means there is nothing to execute, which differs from a null one:
  // null requires that the input does not match.
  if (!entry.contains("expected_match")) return outcome;
  const json& expected_match = entry.at("expected_match");
  const json inputs = entry.value("inputs", json::array());
  auto result = run_exec(pattern, inputs);
  if (expected_match == "error") {
    if (result.ok()) outcome.fail("exec: expected an error");
    return outcome;
  }
  if (!result.ok()) {
    outcome.fail("exec: unexpected error: " + result.error());
    return outcome;
  }
  // test() answers the same question without collecting groups.
  if (!inputs.empty() && inputs[0].is_string()) {
    std::optional<std::string> base;
    if (inputs.size() > 1) base = inputs[1].get<std::string>();
    const bool tested = pattern.test(inputs[0].get<std::string>(),
                                     base ? std::optional<std::string_view>(*base) : std::nullopt);
    if (tested != !expected_match.is_null())
      outcome.fail("test() disagrees with the expected match");
    // test(Url) takes no base, so it is compared only for inputs without one, and only when the
    // input parses by itself.
    if (!base) {
      if (auto url = Url::parse(inputs[0].get<std::string>());
          url && pattern.test(*url) != tested) {
        outcome.fail("test(Url) disagrees with test(string)");
      }
    }
  } else if (inputs.empty() || inputs.size() == 1) {
    const UrlPatternInit init = inputs.empty() ? UrlPatternInit{} : init_of(inputs[0]);
    if (pattern.test(init) != !expected_match.is_null())
      outcome.fail("test() disagrees with the expected match");
  }
  if (expected_match.is_null()) {
    if (result->has_value()) outcome.fail("exec: expected no match");
    return outcome;
  }
  if (!result->has_value()) {
    outcome.fail("exec: expected a match, got none");
    return outcome;
  }
  for (const auto& component : kComponents) {
    json expected;
    if (expected_match.contains(component)) {
      expected = expected_match.at(component);
    } else {
      // A component the data leaves out is expected to have matched "" through its implied
      // wildcard, which reports an empty group "0". A component listed as exactly empty has no
      // wildcard and therefore no groups.
      expected = {{"input", ""}, {"groups", json::object()}};
      bool exactly_empty = false;
      if (entry.contains("exactly_empty_components")) {
        for (const auto& c : entry.at("exactly_empty_components")) exactly_empty |= c == component;
      }
      if (!exactly_empty) expected["groups"]["0"] = "";
    }
    const auto* actual = (*result)->component(component);
    json got = {{"input", actual->input}, {"groups", json::object()}};
    for (const auto& [name, value] : actual->groups) {
      // A group that took no part becomes JSON null, so it does not compare equal to a group that
      // matched the empty string.
      got["groups"][name] = value ? json(*value) : json(nullptr);
    }
    if (got != expected)
      outcome.fail("exec " + component + ": got " + got.dump() + ", expected " + expected.dump());
  }
  return outcome;
}

// Runs all entries before judging, so the printed list shows each failing entry. Single failures
// do not fail the test themselves; the two totals at the end do.
TEST(UrlPatternConformance, PublicTestData) {
  const auto data = load("urlpatterntestdata.json");
  if (!data) {
    GTEST_SKIP() << "conformance data not found at "
                 << (kDataDir / "urlpatterntestdata.json").string()
                 << " (the shared conformance folder is not next to this checkout)";
  }
  int total = 0, passed = 0, string_total = 0, string_passed = 0;
  std::vector<std::string> failures;
  for (const auto& entry : *data) {
    const bool is_string = !entry.at("pattern").empty() && entry.at("pattern")[0].is_string();
    const Outcome outcome = run_entry(entry);
    ++total;
    string_total += is_string;
    if (outcome.passed) {
      ++passed;
      string_passed += is_string;
    } else {
      // The printed index is zero-based, because total has already been raised for this entry.
      failures.push_back("#" + std::to_string(total - 1) + " pattern " +
                         entry.at("pattern").dump() + " inputs " +
                         entry.value("inputs", json::array()).dump() + ": " + outcome.reason);
    }
  }
  std::cout << "[conformance] urlpatterntestdata.json: " << passed << "/" << total << " passed ("
            << string_passed << "/" << string_total << " constructor strings)\n";
  for (const auto& f : failures) std::cout << "  FAIL " << f << "\n";
  EXPECT_EQ(string_passed, string_total) << "every constructor-string entry must pass";
  // Multiplying both sides keeps the comparison in integers without rounding: of 200 entries, 190
  // passes suffice (19000 against 19000) and 189 do not.
  EXPECT_GE(passed * 100, total * 95) << "at least 95% of all entries must pass";
}

}  // namespace
