#include "shell/i18n.h"

#include <gtest/gtest.h>

#include <string>

namespace velmaris::shell::i18n {
namespace {

// Translations are data: whatever a catalog holds, filling it in gives text
// and nothing else.
TEST(Fill, PartsGoWhereTheTextSaysWhateverTheTextHolds) {
  struct Case {
    const char* text;
    std::string expected;
  };
  for (const Case& c : {
           Case{"“%s” was not saved: %s.", "“a.pdf” was not saved: gone."},
           Case{"%2$s に %1$s があります", "gone に a.pdf があります"},
           Case{"100%% of %s", "100% of a.pdf"},
           Case{"%s %s %s", "a.pdf gone "},   // more places than parts
           Case{"no places", "no places"},    // the parts are dropped
           Case{"%d %n %x %", "%d %n %x %"},  // other directives stay text
           Case{"%3$s|%0$s|%99999999999999999999$s|%1$", "|%0$s|%99999999999999999999$s|%1$"},
           Case{"", ""},
       }) {
    EXPECT_EQ(fill(c.text, {"a.pdf", "gone"}), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace velmaris::shell::i18n
