// The setup hook: starts deep-link intake and creates the window "main".
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/window.h"
#include "support/result.h"
#include "support/url.h"

namespace velmaris::app {

// Told that the web origin does not parse, with the message
// ("valid site URL: <why>"). The program ends there; when it returns, the
// setup hook returns that message as its error.
using BadOrigin = std::function<void(const std::string& message)>;

// The body of the setup hook (installed by run()): runs once on the main
// thread when the event loop has started. Starts deep-link intake first, so
// that the links this launch brought are queued before anything here can
// fail, then parses `web_origin` and creates the window "main" there. The
// error is the window's (or the bad origin's, see BadOrigin).
Result<void> setup_main_window(shell::AppHandle app, std::string_view web_origin,
                               const BadOrigin& bad_origin);

// The window's download handler: the downloads folder from the shell's path
// resolver, asked once per download; reveals through the application's opener.
// Pages outside `web_origin` are held to a DownloadGate.
shell::DownloadHandler make_download_handler(shell::AppHandle app, const url::Url& web_origin);

}  // namespace velmaris::app
