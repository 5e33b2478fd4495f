// The single-instance facility: one running instance; a later launch hands
// its arguments and working directory over and is marked handed over
// (Runtime::hand_over_launch), so that it builds nothing more and App::run
// returns status 0 without running. A running instance that does not take
// the hand-off within the limit is a failure (Runtime::fail).
//
// Built on GApplication's uniqueness on the session bus (see
// instance_guard.h; plain GIO, no user-interface library, so a later launch
// ends before anything of the window is loaded). In the running instance,
// every later launch is announced to the other facilities on the main
// thread (the deep-link facility takes its links); a later launch that
// carries no links also calls the application's hand-off (`on_second_launch`).
// A launch that carries links is the desktop handing links over, and their
// one channel is the deep-link facility: its subscribers bring the window
// forward for them, so a batch brings it forward once. Whether a launch
// carries links is decided once, as it arrives (LaterLaunch::links), and
// its activation token travels with it to whichever of the two brings the
// window forward.
// Without a session bus a lock file keeps launches unique, and a later launch
// hands over through the running instance's own channel; a later launch
// that cannot hand over fails the facility (the process says why and ends
// with a non-zero status).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/later_launch.h"

namespace velmaris::shell {

// The application's side of the hand-off: a later launch that carries no
// links, with what lets the window come forward for it.
using LaterLaunchHandOff = std::function<void(AppHandle, std::vector<std::string> args,
                                              std::string cwd, std::string activation_token)>;

std::unique_ptr<Facility> make_single_instance(LaterLaunchHandOff hand_off);

// How the running instance takes one later launch (see above): decides
// which links it carries, calls `hand_off` for a launch without any, and
// announces it (Runtime::announce_later_launch).
void take_later_launch(AppHandle app, const LaterLaunchHandOff& hand_off, LaterLaunch launch);

}  // namespace velmaris::shell
