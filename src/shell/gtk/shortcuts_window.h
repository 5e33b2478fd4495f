// The keyboard-shortcuts window: every key of the menu description, grouped
// by the submenu that holds it.
#pragma once

#include <gtk/gtk.h>

#include "shell/menu.h"

namespace velmaris::shell::gtk {

// Shows the window for `parent`, or brings the one already open forward.
void show_shortcuts_window(GtkWindow* parent, const MenuBar& bar);

}  // namespace velmaris::shell::gtk
