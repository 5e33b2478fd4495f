// Behaviour of the URL pattern matcher that the application relies on, and
// its limits. The conformance test covers the standard's corner cases when
// the shared data is present; these cases run in every checkout.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/url.h"
#include "support/url_pattern.h"

namespace {

using velmaris::url::Url;
using velmaris::url::UrlPattern;
using velmaris::url::UrlPatternInit;

// One row for the table below: a constructor string, an input URL and whether they should match.
struct MatchCase {
  const char* pattern;
  const char* input;
  bool matches;
};

class OriginWildcard : public ::testing::TestWithParam<MatchCase> {};

// The access table's remote pattern: the web origin with "*" appended.
TEST_P(OriginWildcard, MatchesOnlyThatOrigin) {
  const auto& c = GetParam();
  auto pattern = UrlPattern::compile(c.pattern);
  ASSERT_TRUE(pattern.ok()) << pattern.error();
  EXPECT_EQ(pattern->test(c.input), c.matches) << c.pattern << " vs " << c.input;
  auto url = Url::parse(c.input);
  // Inputs that do not parse, and so have no Url to pass, are checked as strings only. For the
  // rest both overloads must agree.
  if (url) {
    EXPECT_EQ(pattern->test(*url), c.matches) << "as a parsed URL: " << c.input;
  }
}

// The upper-case host with :443 matches because the input is normalised to a lower-case host
// without its default port, while :8443 stays and differs from the empty port pattern. A ? after a
// name or a closing brace makes that part optional, but in /x?q=1 it follows plain text and starts
// the search. Escaping the colon in mailto\: makes it end the scheme instead of opening a named
// group.
INSTANTIATE_TEST_SUITE_P(
    Table, OriginWildcard,
    ::testing::Values(
        MatchCase{"https://app.velmaris.example/*", "https://app.velmaris.example/", true},
        MatchCase{"https://app.velmaris.example/*", "https://app.velmaris.example/a/b?c=d#e", true},
        MatchCase{"https://app.velmaris.example/*", "https://APP.velmaris.example:443/x", true},
        MatchCase{"https://app.velmaris.example/*", "https://user:pw@app.velmaris.example/x", true},
        MatchCase{"https://app.velmaris.example/*", "http://app.velmaris.example/", false},
        MatchCase{"https://app.velmaris.example/*", "https://app.velmaris.example:8443/", false},
        MatchCase{"https://app.velmaris.example/*", "https://app.velmaris.example.evil.test/",
                  false},
        MatchCase{"https://app.velmaris.example/*", "https://evil.test/app.velmaris.example/",
                  false},
        MatchCase{"https://app.velmaris.example/*", "https://sub.app.velmaris.example/", false},
        MatchCase{"https://app.velmaris.example/*", "not a url", false},
        MatchCase{"https://app.velmaris.example/*", "", false},
        MatchCase{"https://*.example.com/*", "https://a.example.com/x", true},
        MatchCase{"https://*.example.com/*", "https://example.com/x", false},
        MatchCase{"https://example.com/books/:id", "https://example.com/books/123", true},
        MatchCase{"https://example.com/books/:id", "https://example.com/books/1/2", false},
        MatchCase{"https://example.com/books/:id(\\d+)", "https://example.com/books/12a", false},
        MatchCase{"https://example.com/books/:id?", "https://example.com/books", true},
        MatchCase{"https://example.com/:p+", "https://example.com/a/b/c", true},
        MatchCase{"https://example.com/x/:p*", "https://example.com/x", true},
        MatchCase{"https://example.com/{a}?b", "https://example.com/b", true},
        MatchCase{"http{s}?://example.com/", "http://example.com/", true},
        MatchCase{"http{s}?://example.com/", "ftp://example.com/", false},
        MatchCase{"https://example.com/caf\xC3\xA9", "https://example.com/caf%C3%A9", true},
        MatchCase{"https://example.com/a b", "https://example.com/a%20b", true},
        MatchCase{"https://example.com/x?q=1", "https://example.com/x?q=2", false},
        MatchCase{"mailto\\::user@*", "mailto:user@example.com", true},
        MatchCase{"data\\:*", "data:text/plain,hi", true}));

TEST(UrlPattern, RelativePatternsUseTheBaseUrl) {
  auto pattern = UrlPattern::compile("/app/*", "https://example.com/");
  ASSERT_TRUE(pattern.ok()) << pattern.error();
  EXPECT_EQ(pattern->component_pattern("protocol"), "https");
  EXPECT_EQ(pattern->component_pattern("hostname"), "example.com");
  EXPECT_TRUE(pattern->test("https://example.com/app/x"));
  EXPECT_FALSE(pattern->test("https://example.org/app/x"));
  // A relative input needs its own base at match time; the one given to compile belongs to the
  // pattern alone.
  EXPECT_TRUE(pattern->test("/app/y", "https://example.com/"));
  // test() returns a plain bool, so an unusable base shows up as no match and not as an error.
  EXPECT_FALSE(pattern->test("/app/y", "not a base"));
}

TEST(UrlPattern, InitDictsLeaveOtherComponentsOpen) {
  UrlPatternInit init;
  init.pathname = "/books/:id";
  auto pattern = UrlPattern::compile(init);
  ASSERT_TRUE(pattern.ok()) << pattern.error();
  // Only the pathname was given, so the other components become wildcards, which is why another
  // scheme and host match below.
  EXPECT_EQ(pattern->component_pattern("hostname"), "*");
  EXPECT_TRUE(pattern->test("https://any.example/books/7"));
  EXPECT_TRUE(pattern->test("ftp://other.example:21/books/8"));

  UrlPatternInit input;
  input.pathname = "/books/9";
  // The components missing from this input count as empty text, which the wildcards accept.
  EXPECT_TRUE(pattern->test(input));
  // A dict carries its base in its own base_url field, so a separate one is an error here and not
  // merely a failed match.
  auto with_base = pattern->exec(input, "https://example.com/");
  EXPECT_FALSE(with_base.ok()) << "an init dict cannot take a separate base URL";
}

// Groups come back in pattern order. Named ones use their name, and the unnamed wildcard gets the
// number "0" although it is the second group of the path.
TEST(UrlPattern, ExecReportsGroups) {
  auto pattern = UrlPattern::compile("https://:sub.example.com/:section/*");
  ASSERT_TRUE(pattern.ok()) << pattern.error();
  auto result = pattern->exec("https://docs.example.com/guide/a/b");
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE(result->has_value());
  const auto& host = *(*result)->component("hostname");
  ASSERT_EQ(host.groups.size(), 1u);
  EXPECT_EQ(host.groups[0].first, "sub");
  EXPECT_EQ(host.groups[0].second, "docs");
  const auto& path = *(*result)->component("pathname");
  ASSERT_EQ(path.groups.size(), 2u);
  EXPECT_EQ(path.groups[0],
            (std::pair<std::string, std::optional<std::string>>{"section", "guide"}));
  // The named group stops at the next slash and takes "guide", while the wildcard crosses slashes
  // and takes "a/b".
  EXPECT_EQ(path.groups[1], (std::pair<std::string, std::optional<std::string>>{"0", "a/b"}));

  // An optional group that could match empty text still does not take part.
  auto optional = UrlPattern::compile("https://example.com/{:a(x*)}?y");
  // x* could match nothing, so a matcher that entered the braces would report "". The expected
  // nullopt shows that the optional part was left out.
  ASSERT_TRUE(optional.ok());
  auto skipped = optional->exec("https://example.com/y");
  ASSERT_TRUE(skipped.ok() && skipped->has_value());
  EXPECT_EQ((*skipped)->component("pathname")->groups[0].second, std::nullopt);
}

// The access table is read from several threads, through copies too.
TEST(UrlPattern, CopiesMatchConcurrently) {
  auto compiled = UrlPattern::compile("https://app.example/:section/*");
  ASSERT_TRUE(compiled.ok()) << compiled.error();
  const UrlPattern original = *compiled;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread captures its own copy of the pattern, made before the thread starts. If copies
    // share anything inside, this is where concurrent use of it would show.
    threads.emplace_back([&, copy = original, t] {
      for (int i = 0; i < 2000; ++i) {
        // Adding t shifts the parity, so threads alternate matches and misses out of step. With i
        // = 4 and t = 0 the URL ends in /s4/x and matches; with i = 5 it ends in /s5, lacks the
        // second slash and must not.
        const bool expect = (i + t) % 2 == 0;
        const std::string url = expect ? "https://app.example/s" + std::to_string(i) + "/x"
                                       : "https://app.example/s" + std::to_string(i);
        if (copy.test(url) != expect) ++wrong;
        auto r = copy.exec(url);
        if (!r.ok() || r->has_value() != expect) ++wrong;
        // Comparing the group with this iteration's own number detects captures that leak from
        // another thread's match.
        if (expect && (*r)->component("pathname")->groups[0].second != "s" + std::to_string(i))
          ++wrong;
      }
    });
  }
  // The threads only count mismatches. The check waits until they are joined, so the counter is
  // final when it is read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Matching is case-sensitive by default. With the option, a path, search and hash that differ from
// the pattern only in case still match.
TEST(UrlPattern, IgnoreCaseAppliesToPathSearchAndHash) {
  auto strict = UrlPattern::compile("https://example.com/Path?Q#H");
  auto loose =
      UrlPattern::compile("https://example.com/Path?Q#H", std::nullopt, {.ignore_case = true});
  ASSERT_TRUE(strict.ok() && loose.ok());
  EXPECT_FALSE(strict->test("https://example.com/path?q#h"));
  EXPECT_TRUE(loose->test("https://example.com/path?q#h"));
  EXPECT_TRUE(loose->test("https://example.com/PATH?Q#H"));
}

// Checks the text a component pattern is given back as. Equivalent spellings collapse: (.*)
// becomes *, a name followed by the default segment expression loses that expression, and braces
// without a modifier vanish. Fixed text is canonicalised as in a URL, so /a/../b becomes /b and a
// default port becomes empty.
TEST(UrlPattern, NormalisesComponentPatterns) {
  struct Case {
    const char* pattern;
    const char* component;
    const char* expected;
  };
  const Case cases[] = {
      {"HTTPS://EXAMPLE.com/a/../b", "protocol", "https"},
      {"HTTPS://EXAMPLE.com/a/../b", "hostname", "example.com"},
      {"HTTPS://EXAMPLE.com/a/../b", "pathname", "/b"},
      {"https://example.com:443/", "port", ""},
      {"https://example.com:8080/", "port", "8080"},
      {"https://example.com/(.*)", "pathname", "/*"},
      {"https://example.com/:id([^\\/]+?)", "pathname", "/:id"},
      {"https://example.com/{foo}", "pathname", "/foo"},
      {"https://example.com/foo/:bar?", "pathname", "/foo/:bar?"},
      {"https://example.com/?a=b c", "search", "a=b%20c"},
      {"https://xn--caf-dma.example/", "hostname", "xn--caf-dma.example"},
      {"https://caf\xC3\xA9.example/", "hostname", "xn--caf-dma.example"},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->component_pattern(c.component), c.expected)
        << c.pattern << " " << c.component;
  }
}

TEST(UrlPattern, InvalidPatternsAreErrors) {
  const char* const cases[] = {
      "https://example.com/(",              // unclosed group
      "https://example.com/:",              // name missing
      "https://example.com/{a",             // unclosed brace
      "https://example.com/(?x)",           // group starting with "?"
      "https://example.com/:a/:a",          // duplicate name
      "https://example.com/(a{)",           // lone brace in a regular expression
      "https://example.com/([a-z)",         // unclosed class
      "https://example.com/(\\m)",          // identity escape of a letter
      "https://example.com/(caf\xC3\xA9)",  // non-ASCII regular expression
      "/relative/without/base",
      "https://exa mple.com/",       // invalid host
      "https://example.com:99999/",  // invalid port
      "https://[::1/",               // invalid IPv6 host
      "\xFF\xFE://x",                // not UTF-8
  };
  for (const char* c : cases) {
    auto pattern = UrlPattern::compile(c);
    EXPECT_FALSE(pattern.ok()) << c;
    if (!pattern.ok()) {
      EXPECT_FALSE(pattern.error().empty()) << c;
    }
  }
  // The base must itself be valid, whether it is passed separately or, as below, inside a dict
  // whose pathname alone would compile.
  EXPECT_FALSE(UrlPattern::compile("/x", "not a url").ok());
  UrlPatternInit bad_base;
  bad_base.pathname = "/x";
  bad_base.base_url = "::";
  EXPECT_FALSE(UrlPattern::compile(bad_base).ok());
}

// Large and hostile input ends in a result or an error, never a crash.
TEST(UrlPatternLimits, ThousandsOfGroups) {
  auto build = [](int count) {
    std::string pattern = "https://example.com";
    std::string input = pattern;
    for (int i = 0; i < count; ++i) {
      pattern += "/:g" + std::to_string(i);
      input += "/" + std::to_string(i);
    }
    return std::pair{pattern, input};
  };
  const auto [pattern_text, input] = build(2000);
  auto pattern = UrlPattern::compile(pattern_text);
  ASSERT_TRUE(pattern.ok()) << pattern.error();
  auto result = pattern->exec(input);
  ASSERT_TRUE(result.ok() && result->has_value());
  const auto& groups = (*result)->component("pathname")->groups;
  ASSERT_EQ(groups.size(), 2000u);
  // The last group holding the last number shows that none was dropped or shifted along the way.
  EXPECT_EQ(groups[1999].second, "1999");

  // Beyond what one compiled expression holds: a clear error.
  auto too_many = UrlPattern::compile(build(20000).first);
  ASSERT_FALSE(too_many.ok());
  EXPECT_NE(too_many.error().find("pattern too complex"), std::string::npos) << too_many.error();
  std::string regexp_groups;
  // Unnamed groups reach the same limit by another route: 70000 copies of three characters are
  // about 210000 bytes, again well under the length limit.
  for (int i = 0; i < 70000; ++i) regexp_groups += "(a)";
  auto unnamed = UrlPattern::compile("https://example.com/" + regexp_groups);
  ASSERT_FALSE(unnamed.ok());
  EXPECT_NE(unnamed.error().find("pattern too complex"), std::string::npos) << unnamed.error();
}

TEST(UrlPatternLimits, OneMebibytePatterns) {
  const std::size_t mib = std::size_t{1} << 20;
  const std::string text = "https://example.com/" + std::string(mib - 20, 'a');
  ASSERT_EQ(text.size(), mib);
  auto pattern = UrlPattern::compile(text);
  ASSERT_TRUE(pattern.ok()) << pattern.error();
  EXPECT_TRUE(pattern->test(text));
  EXPECT_FALSE(pattern->test(text + "b"));

  // One byte more than the accepted length must be refused, which pins the limit to exactly one
  // mebibyte.
  auto too_long = UrlPattern::compile(text + "a");
  ASSERT_FALSE(too_long.ok());
  EXPECT_NE(too_long.error().find("too long"), std::string::npos) << too_long.error();

  // Uses the current length as the name suffix, giving /:a19, then /:a24 and so on, so names do
  // not repeat. The last append can overshoot, hence the cut to one mebibyte.
  std::string wildcards = "https://example.com";
  while (wildcards.size() + 3 < mib) wildcards += "/:a" + std::to_string(wildcards.size());
  auto many = UrlPattern::compile(wildcards.substr(0, mib));
  // Either outcome is accepted for this pattern; a refusal only has to carry a message.
  if (!many.ok()) {
    EXPECT_FALSE(many.error().empty());
  }

  std::string nested = "https://example.com/";
  // Deep nesting that is never closed. It is about 400000 bytes, so the length limit does not
  // reject it first.
  for (int i = 0; i < 100000; ++i) nested += "((?:";
  auto deep = UrlPattern::compile(nested);
  EXPECT_FALSE(deep.ok());
  // A single group is opened and then filled with unclosed inner ones up to just under the length
  // limit, so the error must name the imbalance and not the size.
  std::string unbalanced = "https://example.com/(";
  while (unbalanced.size() + 3 < mib) unbalanced += "(?:";
  auto unclosed = UrlPattern::compile(unbalanced);
  ASSERT_FALSE(unclosed.ok());
  EXPECT_NE(unclosed.error().find("unbalanced"), std::string::npos) << unclosed.error();

  std::string classes = "https://example.com/(";
  // No ] ever closes the class, so the expression is invalid even with the final parenthesis.
  for (int i = 0; i < 100000; ++i) classes += "[";
  EXPECT_FALSE(UrlPattern::compile(classes + ")").ok());
}

TEST(UrlPatternLimits, CatastrophicBacktrackingIsBounded) {
  // Three adjacent loops over a or aa can divide a run of a's in exponentially many ways, and a
  // plain backtracking search would try them all before giving up.
  auto pattern = UrlPattern::compile("https://example.com/:x((?:a|aa)+(?:a|aa)+(?:a|aa)+b)");
  ASSERT_TRUE(pattern.ok()) << pattern.error();
  // The input has no b, so no division can succeed and the matcher has to reach a negative answer
  // despite the 5000 a's.
  const std::string input = "https://example.com/" + std::string(5000, 'a') + "c";
  EXPECT_FALSE(pattern->test(input));
  // The shortest kind of match, one a for each loop and then b, shows that the pattern itself
  // works and that the refusal above is not its answer to everything.
  EXPECT_TRUE(pattern->test("https://example.com/aaab"));
}

}  // namespace
