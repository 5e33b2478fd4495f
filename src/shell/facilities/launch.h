// What a launch carries: its argument list (shell/later_launch.h has what a
// later launch hands over), and the links that the desktop handed it through
// the link option of our desktop entry ("Exec=velmaris --open-url %U"). Only
// the arguments after that option are links; every other argument is an
// ordinary one and never a link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace velmaris::shell::facilities {

// The option before the desktop's field code in the Exec line.
inline constexpr std::string_view kLinkOption = "--open-url";

// The NUL-separated argument list of /proc/<pid>/cmdline as strings.
std::vector<std::string> split_cmdline(std::string_view raw);
// This process's own argument list (run() takes none, so it is read from
// /proc/self/cmdline).
Result<std::vector<std::string>> own_arguments();

// The link texts of an argument list: everything after the first link option
// (the program name in args[0] is never looked at). Empty when the option is
// absent.
std::vector<std::string> link_arguments(const std::vector<std::string>& args);

}  // namespace velmaris::shell::facilities
