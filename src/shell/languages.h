// The user's languages as the web knows them: BCP 47 language tags.
#pragma once

#include <string>
#include <vector>

namespace velmaris::shell {

// The language tags for the locale names `names` (as g_get_language_names
// gives them, most wanted first, ending with "C"): "de_DE.UTF-8" gives
// "de-DE", "sr_RS@latin" gives "sr-Latn-RS", "C" and "POSIX" give "en-US".
// Each tag once, in the user's order; names that are no language are left
// out. Never empty: "en-US" when nothing else is named.
std::vector<std::string> preferred_languages(const char* const* names);

}  // namespace velmaris::shell
