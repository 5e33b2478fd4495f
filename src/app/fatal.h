#pragma once

#include <string_view>

namespace velmaris::app {

// A start-up failure: writes `message` and a line feed to standard error and
// ends the process with status 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace velmaris::app
