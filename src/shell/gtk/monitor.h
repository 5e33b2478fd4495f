// The monitor of a window and the area it leaves for windows. Kept apart
// from the rest of the backend: Xlib's macros stay in monitor.cpp.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "shell/gtk/gobject_ptr.h"

namespace velmaris::shell::gtk {

// The monitor that the realized `window` is on; before it is shown (on
// Wayland, where a window learns its monitor only once it is on screen), the
// display's first. Null when the display has no monitor.
GObjectPtr<GdkMonitor> monitor_of(GtkWidget* window);

// What that monitor leaves for windows, in logical pixels: on X11 its work
// area (without the desktop's panels, as the window manager announces it),
// elsewhere the whole monitor. None without a monitor.
std::optional<GdkRectangle> work_area_of(GtkWidget* window);

}  // namespace velmaris::shell::gtk
