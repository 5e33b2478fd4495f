#include "shell/spelling.h"

#include <algorithm>
#include <string_view>

namespace velmaris::shell {

std::vector<std::string> spelling_languages(const char* const* names) {
  std::vector<std::string> out;
  for (; names != nullptr && *names != nullptr; ++names) {
    const std::string_view name(*names);
    // "en_US.UTF-8" and "de_DE@euro" are followed by their plain forms.
    if (name.find_first_of(".@") != std::string_view::npos) continue;
    if (name.empty() || name == "C" || name == "POSIX") continue;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
  }
  if (out.empty()) out.emplace_back("en_US");
  return out;
}

}  // namespace velmaris::shell
