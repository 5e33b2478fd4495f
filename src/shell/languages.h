// The user's languages as the web knows them: BCP 47 language tags.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaris::shell {

// A locale name, "language[_TERRITORY][.codeset][@modifier]", taken apart:
// views into the name, in its own case.
struct LocaleName {
  std::string_view language;   // two or three letters
  std::string_view territory;  // two letters or three digits, or empty
  std::string_view codeset;    // empty when not given
  std::string_view modifier;   // empty when not given
};

// `name` taken apart, or none when it names no language ("C", "POSIX",
// "C.UTF-8", "", "de_", "../etc").
std::optional<LocaleName> parse_locale_name(std::string_view name);

// The language tags for the locale names `names` (as g_get_language_names
// gives them, most wanted first, ending with "C"): "de_DE.UTF-8" gives
// "de-DE", "sr_RS@latin" gives "sr-Latn-RS", "C" and "POSIX" give "en-US".
// Each tag once, in the user's order; names that are no language are left
// out. Never empty: "en-US" when nothing else is named.
std::vector<std::string> preferred_languages(const char* const* names);

}  // namespace velmaris::shell
