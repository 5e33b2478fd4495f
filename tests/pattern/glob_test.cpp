/*
 * Compiles glob patterns and checks both the match result and the error path. Table rows go
 * through one parameterized test that compiles a pattern and compares the match against the
 * expected boolean. The plain tests cover malformed patterns and very long input. Compilation must
 * succeed before a match is asked for, because the matcher is reached through the compile result.
 */
#include "support/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmaris::Glob;

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

class GlobMatch : public ::testing::TestWithParam<GlobCase> {};

// The ASSERT stops a row whose pattern does not compile, so the result is not dereferenced without
// a glob.
TEST_P(GlobMatch, WholeString) {
  const auto& c = GetParam();
  auto glob = Glob::compile(c.pattern);
  ASSERT_TRUE(glob.ok()) << c.pattern << ": " << glob.error();
  EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
}

// A ] directly after [ or [! is a member of the class, as is a trailing hyphen. The long rows show
// many stars failing without the final b and matching with it.
INSTANTIATE_TEST_SUITE_P(
    Table, GlobMatch,
    ::testing::Values(
        GlobCase{"main", "main", true}, GlobCase{"main", "main2", false},
        GlobCase{"main", "xmain", false}, GlobCase{"main", "", false}, GlobCase{"", "", true},
        GlobCase{"", "a", false}, GlobCase{"*", "", true}, GlobCase{"*", "anything", true},
        GlobCase{"m*", "main", true}, GlobCase{"*n", "main", true}, GlobCase{"*a*", "main", true},
        GlobCase{"*x*", "main", false}, GlobCase{"m**n", "main", true}, GlobCase{"?", "a", true},
        GlobCase{"?", "", false}, GlobCase{"?", "ab", false}, GlobCase{"m?in", "main", true},
        GlobCase{"?", "\xC3\xA9", true},  // one character, two bytes
        GlobCase{"??", "\xC3\xA9", false}, GlobCase{"[abc]", "b", true},
        GlobCase{"[abc]", "d", false}, GlobCase{"[a-c]x", "bx", true},
        GlobCase{"[a-c]x", "dx", false}, GlobCase{"[!a-c]", "d", true},
        GlobCase{"[!a-c]", "b", false}, GlobCase{"[]]", "]", true}, GlobCase{"[!]]", "a", true},
        GlobCase{"[a-]", "-", true}, GlobCase{"[\\]]", "]", true}, GlobCase{"[\\!a]", "!", true},
        GlobCase{"\\*", "*", true}, GlobCase{"\\*", "a", false}, GlobCase{"\\?", "?", true},
        GlobCase{"a\\[b", "a[b", true}, GlobCase{"win-[0-9]*", "win-3-extra", true},
        GlobCase{"win-[0-9]*", "win-x", false},
        GlobCase{"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b",
                 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                 false},
        GlobCase{"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b",
                 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
                 true}));

TEST(Glob, InvalidPatternsAreErrors) {
  // "[]" is an error because its ] counts as a member, which leaves the class open.
  for (const char* p : {"[abc", "[", "[!", "[]", "abc\\", "[a\\", "[z-a]", "[a-\\"}) {
    auto glob = Glob::compile(p);
    EXPECT_FALSE(glob.ok()) << p;
    if (!glob.ok()) {
      EXPECT_NE(glob.error().find("invalid glob pattern"), std::string::npos) << glob.error();
    }
  }
}

// 2001 stars against 100000 characters would not finish in useful time if each star retried all
// positions of the others.
TEST(Glob, LongHostileInputStaysLinear) {
  std::string pattern;
  for (int i = 0; i < 2000; ++i) pattern += "*a";
  pattern += "*b";
  auto glob = Glob::compile(pattern);
  ASSERT_TRUE(glob.ok());
  EXPECT_FALSE(glob->matches(std::string(100000, 'a')));
  EXPECT_TRUE(glob->matches(std::string(100000, 'a') + "b"));
  EXPECT_EQ(glob->pattern(), pattern);
}

}  // namespace
