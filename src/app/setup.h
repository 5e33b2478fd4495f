// The setup hook: starts deep-link intake and creates the window "main".
#pragma once

#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/window.h"
#include "support/result.h"
#include "support/url.h"

namespace velmaris::app {

// Starts deep-link intake, then creates the window "main" at `web_origin`.
// The body of the setup hook (installed by run()): runs once on the main
// thread when the event loop has started. The error is the window's.
Result<void> setup_main_window(shell::AppHandle app, const url::Url& web_origin);

// The window's download handler: the downloads folder from the shell's path
// resolver, asked once per download; reveals through the application's opener.
// Pages outside `web_origin` are held to a DownloadGate.
shell::DownloadHandler make_download_handler(shell::AppHandle app, const url::Url& web_origin);

}  // namespace velmaris::app
