#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/semver.h"

namespace velmaris::shell {
namespace {

TEST(SemVer, ParsesValidVersions) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  for (const Case& c : std::vector<Case>{
           {"1.0.0", 1, 0, 0, "", ""},
           {"0.0.0", 0, 0, 0, "", ""},
           {"10.20.30", 10, 20, 30, "", ""},
           {"1.2.3-alpha.1", 1, 2, 3, "alpha.1", ""},
           {"1.2.3-0.3.7", 1, 2, 3, "0.3.7", ""},
           {"1.2.3+build.5", 1, 2, 3, "", "build.5"},
           {"1.2.3-rc-1+exp.sha.5114f85", 1, 2, 3, "rc-1", "exp.sha.5114f85"},
           {"1.0.0+001", 1, 0, 0, "", "001"},  // leading zeros are fine in build metadata
           {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
       }) {
    SCOPED_TRACE(c.text);
    auto v = SemVer::parse(c.text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
  }
}

TEST(SemVer, RejectsInvalidVersions) {
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.01.0", "1.0.01", "v1.0.0",
                           "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b", "1..0",
                           "-1.0.0", "1.0.x", " 1.0.0", "1.0.0 ", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemVer::parse(text)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace velmaris::shell
