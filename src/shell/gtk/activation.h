// Presenting a window with a launcher's activation token. A compositor that
// prevents focus stealing lets a window take the focus only with a token
// that it gave out for a recent user action (Wayland's activation tokens,
// X11's startup-notification ids); a later launch brings its launcher's
// token to the running instance (LaterLaunch).
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace velmaris::shell::gtk {

// Presents `window` and asks for the focus with `token`, the toolkit's own
// request when `token` is "".
void present_with_activation_token(GtkWindow* window, const std::string& token);

}  // namespace velmaris::shell::gtk
