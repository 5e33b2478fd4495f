#include "shell/spelling.h"

#include <algorithm>
#include <string_view>

#include "shell/languages.h"

namespace velmaris::shell {

std::vector<std::string> spelling_languages(const char* const* names) {
  std::vector<std::string> out;
  for (; names != nullptr && *names != nullptr; ++names) {
    const std::string_view name(*names);
    const std::optional<LocaleName> locale = parse_locale_name(name);
    if (!locale) continue;  // "C", "POSIX": no language of their own
    // "en_US.UTF-8" and "de_DE@euro" are followed by their plain forms.
    if (!locale->codeset.empty() || !locale->modifier.empty()) continue;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
  }
  if (out.empty()) out.emplace_back("en_US");
  return out;
}

}  // namespace velmaris::shell
