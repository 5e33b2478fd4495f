#include "shell/spelling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmaris::shell {
namespace {

TEST(SpellingLanguages, PlainLocaleNamesInOrderEachOnceEnglishForTheCLocale) {
  struct Case {
    std::vector<const char*> names;
    std::vector<std::string> languages;
  };
  for (const Case& c : std::vector<Case>{
           {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"en_US", "en"}},
           {{"de_DE.UTF-8@euro", "de_DE@euro", "de_DE.UTF-8", "de_DE", "de", "C"}, {"de_DE", "de"}},
           // LANGUAGE lists several: all of them, in the user's order.
           {{"fr_CH", "fr", "en_GB", "en", "fr", "C"}, {"fr_CH", "fr", "en_GB", "en"}},
           // What is no language is left out.
           {{"", "_", "x", "de_", "../etc", "de DE", "de", "C"}, {"de"}},
           {{"C"}, {"en_US"}},
           {{"POSIX", "C"}, {"en_US"}},
           {{}, {"en_US"}},
       }) {
    std::vector<const char*> names = c.names;
    names.push_back(nullptr);
    EXPECT_EQ(spelling_languages(names.data()), c.languages)
        << (c.names.empty() ? "(none)" : c.names[0]);
  }
  EXPECT_EQ(spelling_languages(nullptr), std::vector<std::string>{"en_US"});
}

}  // namespace
}  // namespace velmaris::shell
