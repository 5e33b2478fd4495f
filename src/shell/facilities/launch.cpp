#include "shell/facilities/launch.h"

#include <fstream>
#include <iterator>

namespace velmaris::shell::facilities {

std::vector<std::string> split_cmdline(std::string_view raw) {
  std::vector<std::string> args;
  while (!raw.empty()) {
    const auto end = raw.find('\0');
    args.emplace_back(raw.substr(0, end));
    if (end == std::string_view::npos) break;
    raw.remove_prefix(end + 1);
  }
  return args;
}

Result<std::vector<std::string>> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return make_error("cannot read /proc/self/cmdline");
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return make_error("cannot read /proc/self/cmdline");
  return split_cmdline(raw);
}

std::vector<std::string> link_arguments(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kLinkOption)
      return {args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()};
  }
  return {};
}

}  // namespace velmaris::shell::facilities
