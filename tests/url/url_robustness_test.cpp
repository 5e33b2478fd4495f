// Large and pathological inputs: each gives a result or a clear error.
#include <gtest/gtest.h>

#include <string>

#include "support/url.h"

namespace {

using velmaris::url::Url;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// 1048576 bytes. It divides by 4 but not by 3 or 6, so inputs built from 3-byte or 6-byte pieces
// come out slightly shorter than a full mebibyte.
constexpr std::size_t kMiB = 1 << 20;

TEST(UrlRobustness, OneMebibyteUrlsParse) {
  auto path = Url::parse("https://app.velmaris.example/" + std::string(kMiB, 'p'));
  ASSERT_TRUE(path.ok());
  // The extra byte is the leading slash, which counts as part of the path.
  EXPECT_EQ(path->pathname().size(), kMiB + 1);

  auto query = Url::parse("https://app.velmaris.example/?" + repeat("k=v&", kMiB / 4));
  ASSERT_TRUE(query.ok());
  // "k=v&" is 4 bytes, so kMiB / 4 copies make exactly kMiB; the "?" is not part of what query()
  // returns.
  EXPECT_EQ(query->query()->size(), kMiB);

  auto host = Url::parse("https://" + std::string(kMiB, 'H') + "/");
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host->host()->size(), kMiB);
  // Hosts of https URLs are lowercased, so the 'H' input comes back as 'h'.
  EXPECT_EQ(host->host()->front(), 'h');

  // The repeated character is U+20AC, three bytes in UTF-8. Each byte becomes a three-character
  // escape such as %E2, so one character grows to 9 and the path to 1 + 9 * 349525 = 3145726.
  auto encoded = Url::parse("https://app.velmaris.example/" + repeat("\xE2\x82\xAC", kMiB / 3));
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(encoded->pathname().size(), 1 + 9 * (kMiB / 3));
}

TEST(UrlRobustness, PathologicalInputsEndInAResultOrAnError) {
  // `error` is the exact message expected from a failing parse, and is null in the rows that must
  // parse.
  struct Case {
    std::string input;
    bool ok;
    const char* error;
  };
  // Neighbouring rows often differ in one rule. A run of '%' fails as an https host, which is
  // percent-decoded and checked as a domain, but passes under a non-special scheme. Leading zeros
  // before port 80 are harmless, while a run of nines overflows the port. Spaces around the input
  // are trimmed away, leaving nothing to parse without a base, and tabs are dropped wherever they
  // stand.
  const Case cases[] = {
      {"https://a/" + repeat("../", 100000), true, nullptr},
      {"https://a/" + repeat("./", 100000) + "x", true, nullptr},
      {"https://a/" + repeat("%2e%2E/", 100000), true, nullptr},
      {"https://" + std::string(100000, '.') + "/", true, nullptr},
      {"https://a/" + std::string(100000, '%'), true, nullptr},
      {"https://" + std::string(100000, '%') + "/", false, "invalid domain character"},
      {"velmaris://" + std::string(100000, '%') + "/", true, nullptr},
      {"https://[" + repeat("1:", 500000) + "1]/", false, "invalid IPv6 address"},
      {"https://[" + std::string(kMiB, '0') + "]/", false, "invalid IPv6 address"},
      {"https://[" + std::string(kMiB, ':') + "]/", false, "invalid IPv6 address"},
      {"https://[::" + repeat("1.", 100000) + "]/", false, "invalid IPv6 address"},
      {"https://" + std::string(100000, '9') + "/", false, "invalid IPv4 address"},
      {"https://" + repeat("1.", 100000) + "/", false, "invalid IPv4 address"},
      {"https://0x" + std::string(100000, 'f') + "/", false, "invalid IPv4 address"},
      {"https://a:" + std::string(100000, '0') + "80/", true, nullptr},
      {"https://a:" + std::string(100000, '9') + "/", false, "invalid port number"},
      {"https://" + std::string(100000, '@') + "a/", true, nullptr},
      {"https://" + std::string(100000, ':') + "@a/", true, nullptr},
      {std::string(kMiB, '\xFF'), false, "relative URL without a base"},
      {"https://a/" + std::string(kMiB, '\xFF'), true, nullptr},
      {"file:" + repeat("/C|", 100000), true, nullptr},
      {repeat("a", kMiB) + ":" + repeat("/..", 100000), true, nullptr},
      {std::string(kMiB, ' '), false, "relative URL without a base"},
      {"https://a/" + std::string(kMiB, '\t') + "b", true, nullptr},
  };
  for (const auto& c : cases) {
    auto r = Url::parse(c.input);
    // Both the input and the result are cut to 40 characters, so that a failing row does not print
    // a megabyte.
    EXPECT_EQ(r.ok(), c.ok) << c.input.substr(0, 40) << "... "
                            << (r ? r->href().substr(0, 40) : r.error());
    if (!r.ok() && c.error != nullptr) {
      EXPECT_EQ(r.error(), c.error) << c.input.substr(0, 40);
    }
    if (r.ok()) {
      // An accepted input must also serialize to something stable. ASSERT is used because `again`
      // is dereferenced next; it ends the whole test, so later rows do not run after such a
      // failure.
      auto again = Url::parse(r->href());
      ASSERT_TRUE(again.ok()) << c.input.substr(0, 40);
      EXPECT_EQ(again->href(), r->href()) << c.input.substr(0, 40);
    }
  }
}

TEST(UrlRobustness, LongInternationalHostsEndInAResultOrAnError) {
  // Punycode work grows with the label; either outcome is fine, a hang or a
  // crash is not.
  auto one_label = Url::parse("https://" + repeat("\xC3\xA9", kMiB / 2) + "/");
  if (!one_label.ok()) {
    EXPECT_EQ(one_label.error(), "invalid international domain name");
  }
  // Each label is U+00E9 followed by U+4E00, 6 bytes with the dot, which gives 174762 short
  // labels. The name as a whole is far beyond DNS length limits and must still parse.
  auto many_labels = Url::parse("https://" + repeat("\xC3\xA9\xE4\xB8\x80.", kMiB / 6) + "/");
  ASSERT_TRUE(many_labels.ok()) << many_labels.error();
  // 14 characters cover the first encoded label (12), the dot and the start of the second label.
  EXPECT_EQ(many_labels->host()->substr(0, 14), "xn--9ca4850b.x");
}

TEST(UrlRobustness, LongNamesKeepTheBidiRuleAcrossAllLabels) {
  // A label that starts with a digit is only wrong in a name that also has a
  // right-to-left label, however far apart the two are.
  const std::string middle = repeat("b\xC3\xA9.", 3000);
  const std::string hebrew = "\xD7\x90";  // U+05D0
  // The empty filler puts the two decisive labels side by side; the other puts 3000 harmless
  // left-to-right labels between them.
  for (const std::string& filler : {std::string(), middle}) {
    SCOPED_TRACE(filler.size());
    EXPECT_TRUE(Url::parse("https://0a." + filler + "c/").ok());
    EXPECT_TRUE(Url::parse("https://a0." + filler + hebrew + "/").ok());
    auto bad = Url::parse("https://0a." + filler + hebrew + "/");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "invalid international domain name");
    // Same conflict with the right-to-left label first, so the check cannot depend on which of the
    // two is met earlier.
    auto bad_other_way = Url::parse("https://" + hebrew + "." + filler + "0a/");
    ASSERT_FALSE(bad_other_way.ok());
  }
  auto long_name = Url::parse("https://a0." + middle + hebrew + "/");
  ASSERT_TRUE(long_name.ok());
  // The start and the end are compared separately: "a0." plus one whole filler label and part of
  // the next, then the encoded Hebrew label.
  EXPECT_EQ(long_name->host()->substr(0, 18), "a0.xn--b-bga.xn--b");
  EXPECT_EQ(long_name->host()->substr(long_name->host()->size() - 8), ".xn--4db");
}

TEST(UrlRobustness, SettersOnHugeValues) {
  auto u = *Url::parse("https://app.velmaris.example/");
  // ".." at the root has nothing to remove, so all 100000 segments vanish and "/x" remains.
  u.set_pathname(repeat("/..", 100000) + "/x");
  EXPECT_EQ(u.pathname(), "/x");
  u.set_search(std::string(kMiB, '\''));
  // In the query of an https URL an apostrophe is stored as %27, three characters each, plus one
  // for the "?".
  EXPECT_EQ(u.search_api().size(), 1 + 3 * kMiB);
  // An invalid host leaves the URL unchanged, so the earlier host is still there.
  u.set_host(std::string(kMiB, '['));
  EXPECT_EQ(u.hostname_api(), "app.velmaris.example");
  // The number is beyond 65535 and is rejected, so the port stays unset.
  u.set_port(std::string(kMiB, '7'));
  EXPECT_EQ(u.port_api(), "");
}

}  // namespace
