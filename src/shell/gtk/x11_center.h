// Centring a toplevel on X11 (GTK 4 has no call for it). Kept apart from the
// rest of the backend: Xlib's macros (None, Bool, Status...) stay here.
#pragma once

#include <gtk/gtk.h>

namespace velmaris::shell::gtk {

// Moves the realized toplevel `window` of the given logical size to the
// centre of its monitor and marks the position as program-chosen (PPosition)
// so that window managers honour it. Does nothing on other windowing systems
// (on Wayland the compositor places windows).
void center_toplevel_x11(GtkWidget* window, int width, int height);

}  // namespace velmaris::shell::gtk
