// The compositor's socket as the web engine needs it named.
//
// WAYLAND_DISPLAY may give the socket by an absolute path, which the toolkit
// accepts. The web engine's sandbox, though, lets the web process reach the
// compositor only at $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY, and with an absolute
// path there the web process cannot start. So before the toolkit or a web
// process starts, an absolute WAYLAND_DISPLAY is turned into a name relative
// to the runtime folder: the socket's own path when it lies inside that
// folder, else a link to it there ("<identifier>-wayland").
#pragma once

#include <string>

#include "support/result.h"

namespace velmaris::shell::gtk {

// Does nothing unless WAYLAND_DISPLAY is an absolute path. Fails, with a
// one-line message, when the socket cannot be named inside the runtime folder.
Result<void> settle_wayland_display(const std::string& identifier);

}  // namespace velmaris::shell::gtk
