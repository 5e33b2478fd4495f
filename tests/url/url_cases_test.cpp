// Our own cases: the error texts callers show to people, and the accessors
// other parts of the program read (host kind, port, path segments, origin).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/url.h"

namespace {

using velmaris::url::domain_to_ascii;
using velmaris::url::HostKind;
using velmaris::url::Url;

struct ErrorCase {
  const char* input;
  const char* base;
  const char* error;
};

const ErrorCase kErrorCases[] = {
    {"app/index.html", nullptr, "relative URL without a base"},
    {"//example.com/", nullptr, "relative URL without a base"},
    {"other", "mailto:someone@example.com", "relative URL without a base"},
    {"http://", nullptr, "empty host"},
    {"https://user:pass@/path", nullptr, "empty host"},
    {"https:///", nullptr, "empty host"},
    {"https://example.com:65536/", nullptr, "invalid port number"},
    {"https://example.com:80a/", nullptr, "invalid port number"},
    {"velmaris://open:-1/", nullptr, "invalid port number"},
    {"https://xn--a.example/", nullptr, "invalid international domain name"},
    {"https://a\xE2\x80\x8D"
     "b.example/",
     nullptr, "invalid international domain name"},  // joiner
    {"https://%FF.example/", nullptr, "invalid international domain name"},
    {"https://1.2.3.256/", nullptr, "invalid IPv4 address"},
    {"https://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
    {"https://example.0x/", nullptr, "invalid IPv4 address"},
    {"https://0x100000000/", nullptr, "invalid IPv4 address"},
    {"https://[::1/", nullptr, "invalid IPv6 address"},
    {"https://[1:2:3]/", nullptr, "invalid IPv6 address"},
    {"https://[::1::]/", nullptr, "invalid IPv6 address"},
    {"https://[::1.2.3.04]/", nullptr, "invalid IPv6 address"},
    {"https://exa%20mple.com/", nullptr, "invalid domain character"},
    {"https://a<b.example/", nullptr, "invalid domain character"},
    {"https://a%25b.example/", nullptr, "invalid domain character"},
    {"velmaris://a b/", nullptr, "invalid host character"},
};

TEST(UrlErrors, FailuresCarryTheirShortText) {
  for (const auto& c : kErrorCases) {
    std::optional<Url> base;
    if (c.base != nullptr) base = *Url::parse(c.base);
    auto r = Url::parse(c.input, base ? &*base : nullptr);
    ASSERT_FALSE(r.ok()) << c.input << " parsed as " << r->href();
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

using Segments = std::optional<std::vector<std::string>>;

struct AccessorCase {
  const char* input;
  const char* href;
  HostKind kind;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  Segments segments;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  const char* origin;
};

const AccessorCase kAccessorCases[] = {
    {"HTTPS://User:Pw@App.Velmaris.Example:443/a/../b/./c?q=1#top",
     "https://User:Pw@app.velmaris.example/b/c?q=1#top", HostKind::Domain, "app.velmaris.example",
     std::nullopt, Segments({"b", "c"}), "q=1", "top", "https://app.velmaris.example"},
    {"http://127.1:8080", "http://127.0.0.1:8080/", HostKind::IPv4, "127.0.0.1", 8080,
     Segments({""}), std::nullopt, std::nullopt, "http://127.0.0.1:8080"},
    {"wss://[0:0::1]:443/socket", "wss://[::1]/socket", HostKind::IPv6, "[::1]", std::nullopt,
     Segments({"socket"}), std::nullopt, std::nullopt, "wss://[::1]"},
    {"https://B\xC3\xBC"
     "cher.example/",
     "https://xn--bcher-kva.example/", HostKind::Domain, "xn--bcher-kva.example", std::nullopt,
     Segments({""}), std::nullopt, std::nullopt, "https://xn--bcher-kva.example"},
    {"file:///C|/Users/x.txt", "file:///C:/Users/x.txt", HostKind::Empty, "", std::nullopt,
     Segments({"C:", "Users", "x.txt"}), std::nullopt, std::nullopt, "null"},
    {"file://localhost/etc", "file:///etc", HostKind::Empty, "", std::nullopt, Segments({"etc"}),
     std::nullopt, std::nullopt, "null"},
    {"mailto:someone@example.com?subject=Hi", "mailto:someone@example.com?subject=Hi",
     HostKind::None, std::nullopt, std::nullopt, std::nullopt, "subject=Hi", std::nullopt, "null"},
    {"data:text/plain,hello world", "data:text/plain,hello world", HostKind::None, std::nullopt,
     std::nullopt, std::nullopt, std::nullopt, std::nullopt, "null"},
    {"velmaris://open/item?id=7#x", "velmaris://open/item?id=7#x", HostKind::Opaque, "open",
     std::nullopt, Segments({"item"}), "id=7", "x", "null"},
    {"velmaris:///item", "velmaris:///item", HostKind::Empty, "", std::nullopt, Segments({"item"}),
     std::nullopt, std::nullopt, "null"},
    {"blob:https://app.velmaris.example:8443/5f2d", "blob:https://app.velmaris.example:8443/5f2d",
     HostKind::None, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
     "https://app.velmaris.example:8443"},
    {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/", HostKind::None, std::nullopt,
     std::nullopt, Segments({"", "not-a-host", ""}), std::nullopt, std::nullopt, "null"},
    {"ws://example.com:80/?", "ws://example.com/?", HostKind::Domain, "example.com", std::nullopt,
     Segments({""}), "", std::nullopt, "ws://example.com"},
};

TEST(UrlAccessors, ComponentsOfParsedUrls) {
  for (const auto& c : kAccessorCases) {
    SCOPED_TRACE(c.input);
    auto r = Url::parse(c.input);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->href(), c.href);
    EXPECT_EQ(r->host_kind(), c.kind);
    EXPECT_EQ(r->host(), c.host);
    EXPECT_EQ(r->port(), c.port);
    EXPECT_EQ(r->path_segments(), c.segments);
    EXPECT_EQ(r->has_opaque_path(), !c.segments.has_value());
    EXPECT_EQ(r->query(), c.query);
    EXPECT_EQ(r->fragment(), c.fragment);
    EXPECT_EQ(r->origin(), c.origin);
  }
}

TEST(UrlAccessors, RelativeReferencesResolveAgainstTheBase) {
  const Url base = *Url::parse("https://app.velmaris.example/inbox/list?page=2#top");
  const std::pair<const char*, const char*> cases[] = {
      {"item/7", "https://app.velmaris.example/inbox/item/7"},
      {"../settings", "https://app.velmaris.example/settings"},
      {"?page=3", "https://app.velmaris.example/inbox/list?page=3"},
      {"#bottom", "https://app.velmaris.example/inbox/list?page=2#bottom"},
      {"//cdn.example/a.js", "https://cdn.example/a.js"},
      {"\\\\cdn.example\\b.js", "https://cdn.example/b.js"},
      {"mailto:a@b.example", "mailto:a@b.example"},
  };
  for (const auto& [input, href] : cases) {
    auto r = Url::parse(input, &base);
    ASSERT_TRUE(r.ok()) << input << ": " << r.error();
    EXPECT_EQ(r->href(), href) << input;
  }
}

TEST(UrlAccessors, CopiesAreIndependentAndKeepTheirViews) {
  auto original = *Url::parse("https://app.velmaris.example/a/b?x");
  Url copy = original;
  copy.set_pathname("/changed/path");
  copy.set_search("");
  copy.set_port("8443");
  EXPECT_EQ(original.pathname(), "/a/b");
  EXPECT_EQ(original.href(), "https://app.velmaris.example/a/b?x");
  EXPECT_EQ(copy.pathname(), "/changed/path");
  EXPECT_EQ(copy.href(), "https://app.velmaris.example:8443/changed/path");
  EXPECT_EQ(copy.port_api(), "8443");
  EXPECT_EQ(copy.host_api(), "app.velmaris.example:8443");
  EXPECT_FALSE(original == copy);
  EXPECT_TRUE(copy.set_href("https://app.velmaris.example/a/b?x").ok());
  EXPECT_TRUE(original == copy);
  EXPECT_EQ(copy.set_href("nope").error(), "relative URL without a base");
  EXPECT_TRUE(original == copy);  // a failed href change leaves the URL as it was
}

TEST(DomainToAscii, LenientAndStrict) {
  EXPECT_EQ(*domain_to_ascii("B\xC3\xBC"
                             "cher.Example"),
            "xn--bcher-kva.example");
  EXPECT_EQ(*domain_to_ascii("EXAMPLE.com"), "example.com");
  EXPECT_EQ(*domain_to_ascii("a..b"), "a..b");
  EXPECT_EQ(domain_to_ascii("a..b", true).error(), "invalid international domain name");
  const std::string long_label(64, 'a');
  EXPECT_EQ(*domain_to_ascii(long_label + ".example"), long_label + ".example");
  EXPECT_FALSE(domain_to_ascii(long_label + ".example", true).ok());
  EXPECT_EQ(domain_to_ascii("xn--a").error(), "invalid international domain name");
  EXPECT_FALSE(domain_to_ascii("\xFF").ok());
}

}  // namespace
