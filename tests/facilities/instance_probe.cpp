// A stand-in launch for the single-instance tests: takes the identifier's
// instance guard exactly as the facility does. The primary prints "primary"
// and then one JSON line per later launch ({"args": [...], "cwd": "...",
// "token": "..."}) and
// runs until its standard input closes; a later launch hands over and exits
// with status 0 (without a session bus: "locked-out", or "not-handed-over:
// <why>" and status 1). PROBE_HANG makes the primary stop serving its main loop;
// PROBE_HANDOFF_LIMIT_MS sets how long a later launch waits for it; PROBE_HOLD
// makes the primary's handler wait for a file before it takes a launch.
//   instance_probe <identifier> [arguments...]
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "shell/bridge/json.h"
#include "shell/facilities/instance_guard.h"
#include "shell/facilities/launch.h"
#include "shell/later_launch.h"

using velmaris::shell::Json;
using velmaris::shell::LaterLaunch;
using velmaris::shell::facilities::InstanceGuard;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: instance_probe <identifier> [arguments...]\n";
    return 2;
  }
  const char* limit = std::getenv("PROBE_HANDOFF_LIMIT_MS");
  const char* hold = std::getenv("PROBE_HOLD");
  auto guard = InstanceGuard::acquire(
      argv[1],
      [hold](LaterLaunch launch) {
        // PROBE_HOLD: the handler waits (at most a minute) until that file
        // exists, as a window busy with something else would.
        for (int i = 0; hold != nullptr && access(hold, F_OK) != 0 && i < 6000; ++i) usleep(10000);
        std::cout << Json{{"args", launch.args},
                          {"cwd", launch.cwd},
                          {"token", launch.activation_token}}
                         .dump()
                  << std::endl;
      },
      limit ? std::chrono::milliseconds(std::atoi(limit)) : InstanceGuard::kDefaultLimit);
  if (!guard) {
    std::cout << "error: " << guard.error() << std::endl;
    return 101;
  }
  switch ((*guard)->role()) {
    case InstanceGuard::Role::Remote: {
      auto args = velmaris::shell::facilities::own_arguments();
      (*guard)->forward(args ? *args : std::vector<std::string>{}, [] {
        std::cout << "no-answer" << std::endl;
        _exit(101);
      });
      std::fflush(stdout);
      _exit(0);
    }
    case InstanceGuard::Role::LockedOut: {
      // Hands over through the lock holder's channel.
      auto args = velmaris::shell::facilities::own_arguments();
      auto handed = (*guard)->hand_over_locally(args ? *args : std::vector<std::string>{});
      if (!handed) {
        std::cout << "not-handed-over: " << handed.error() << std::endl;
        _exit(1);
      }
      std::cout << "locked-out" << std::endl;
      _exit(0);
    }
    case InstanceGuard::Role::Primary:
      break;
  }
  std::cout << ((*guard)->uses_lock_file() ? "primary-lock" : "primary") << std::endl;
  if (std::getenv("PROBE_HANG") != nullptr) {
    // A primary whose main loop never runs again.
    for (;;) pause();
  }
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  g_unix_fd_add(
      STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        char buf[64];
        if (read(fd, buf, sizeof buf) > 0) return G_SOURCE_CONTINUE;
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  return 0;
}
