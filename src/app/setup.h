// The setup hook: starts deep-link intake and creates the window "main".
#pragma once

#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/window.h"
#include "support/result.h"

namespace velmaris::app {

// Runs once on the main thread when the event loop has started. An origin
// that does not parse is a fatal start-up error ("valid site URL: ...").
Result<void> setup_main_window(shell::AppHandle app, std::string_view web_origin);

// The hook installed on the builder for `web_origin` (the build setting in
// the shipped program).
shell::SetupHook make_setup_hook(std::string web_origin);

// The window's download handler: the downloads folder from the shell's path
// resolver, asked once per download; reveals through the application's opener.
shell::DownloadHandler make_download_handler(shell::AppHandle app);

}  // namespace velmaris::app
