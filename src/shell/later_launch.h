// A later launch of the application, as the running instance takes it over
// from the single-instance facility and announces it to the facilities
// (Runtime::on_later_launch). Plain data: the launch hands over its
// arguments, working directory and activation token (instance_guard.h); the
// running instance adds what the launch is for.
#pragma once

#include <string>
#include <vector>

namespace velmaris::shell {

struct LaterLaunch {
  std::vector<std::string> args;  // argv, the program first
  std::string cwd;
  // What lets the window come forward for this launch: the launcher's
  // activation token (Wayland) or startup-notification id (X11); "" when the
  // launcher gave none. It travels with the launch to whatever brings the
  // window forward for it, which spends it.
  std::string activation_token;
  // The links it carries: the arguments after the desktop entry's link
  // option, empty for a plain launch. Decided once, as the running instance
  // takes the launch (take_later_launch); every subscriber goes by it. What
  // hands a launch over leaves it empty.
  std::vector<std::string> links;
};

}  // namespace velmaris::shell
