// The languages to check spelling in, from the user's locale.
#pragma once

#include <string>
#include <vector>

namespace velmaris::shell {

// The spelling languages for the locale: "lang_COUNTRY" and "lang" names
// from `names` (as g_get_language_names gives them, most wanted first),
// without codeset or modifier, each once (names that are no language are
// left out); English when the locale names none (the C locale).
std::vector<std::string> spelling_languages(const char* const* names);

}  // namespace velmaris::shell
