// Handing a launcher's activation token to a window that is about to be
// brought forward. A compositor that prevents focus stealing lets a window
// take the focus only with a token that it gave out for a recent user action
// (Wayland's activation tokens, X11's startup-notification ids); a later
// launch brings its launcher's token to the running instance.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace velmaris::shell::gtk {

// Call right before presenting `window`. The toolkit spends the token on the
// next request for the focus.
void hand_activation_token(GtkWindow* window, const std::string& token);

}  // namespace velmaris::shell::gtk
