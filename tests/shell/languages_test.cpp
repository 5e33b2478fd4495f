#include "shell/languages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmaris::shell {
namespace {

TEST(PreferredLanguages, LocaleNamesBecomeLanguageTagsInTheUsersOrder) {
  struct Case {
    std::vector<const char*> names;  // as g_get_language_names gives them
    std::vector<std::string> tags;
  };
  for (const Case& c : std::vector<Case>{
           // LANG=de_DE.UTF-8
           {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de-DE", "de", "en-US"}},
           // LANGUAGE=de
           {{"de", "C"}, {"de", "en-US"}},
           {{"pt_BR.UTF-8", "pt_BR", "pt.UTF-8", "pt", "C"}, {"pt-BR", "pt", "en-US"}},
           // LANGUAGE lists several: all of them, each once.
           {{"fr_CH", "fr", "en_GB", "en", "fr", "C"}, {"fr-CH", "fr", "en-GB", "en", "en-US"}},
           // Modifiers: a script, a variant, or nothing about the language.
           {{"sr_RS@latin", "sr_RS", "sr@latin", "sr", "C"},
            {"sr-Latn-RS", "sr-RS", "sr-Latn", "sr", "en-US"}},
           {{"ca_ES@valencia", "ca_ES", "ca", "C"}, {"ca-ES-valencia", "ca-ES", "ca", "en-US"}},
           {{"de_DE.ISO-8859-15@euro", "de_DE@euro", "de_DE", "de", "C"}, {"de-DE", "de", "en-US"}},
           // Case as tags write it; a numeric region.
           {{"ZH_cn.utf8", "es_419", "C"}, {"zh-CN", "es-419", "en-US"}},
           {{"C.UTF-8", "C"}, {"en-US"}},
           {{"POSIX", "C"}, {"en-US"}},
           // What is no language is left out.
           {{"", "_", "x", "de_", "de_DEU1", "toolonglang", "../etc", "de DE", "C"}, {"en-US"}},
           {{}, {"en-US"}},
       }) {
    std::vector<const char*> names = c.names;
    names.push_back(nullptr);
    EXPECT_EQ(preferred_languages(names.data()), c.tags)
        << (c.names.empty() ? "(none)" : c.names[0]);
  }
  EXPECT_EQ(preferred_languages(nullptr), std::vector<std::string>{"en-US"});
}

}  // namespace
}  // namespace velmaris::shell
