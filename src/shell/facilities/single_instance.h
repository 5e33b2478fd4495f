// The single-instance facility: one running instance; a later launch hands
// its arguments and working directory over and exits with status 0.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace velmaris::shell {

using SecondLaunchHandler =
    std::function<void(AppHandle, std::vector<std::string> args, std::string cwd)>;

std::unique_ptr<Facility> make_single_instance(SecondLaunchHandler on_second_launch);

}  // namespace velmaris::shell
