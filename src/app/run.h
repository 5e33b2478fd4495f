// The start of the program: assembles the application from the shell and
// runs it for the rest of the process's life.
#pragma once

#include <memory>
#include <string>

#include "shell/app.h"
#include "velmaris/build_config.h"

namespace velmaris::app {

// Start-up variations for tests of the start-up failures; the program itself
// uses the defaults.
struct RunOptions {
  // The address the window loads (the build setting).
  std::string web_origin = build_config::kWebOrigin;
  // Build without the window backend (no display needed; no window can be
  // created).
  bool headless = false;
  // A further facility registered after the opener.
  std::unique_ptr<shell::Facility> extra_facility;
};

// Never returns: the process ends when the shell's event loop ends (status 0
// when the last window closes), after a handed-over later launch (status
// 0), or with a fatal error (status 101). Every failure the shell, its
// facilities and the setup hook report ends here, with its message.
[[noreturn]] void run();
[[noreturn]] void run(RunOptions options);

}  // namespace velmaris::app
