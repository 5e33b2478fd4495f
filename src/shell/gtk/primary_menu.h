// The primary menu: a small menu button beside the window controls with the
// items a user looks for there, the keyboard shortcuts and About.
#pragma once

#include <gtk/gtk.h>

#include "shell/menu.h"

namespace velmaris::shell::gtk {

// A menu button whose items are the description's Keyboard Shortcuts and
// About items, activating the window actions that install_menu_shortcuts
// adds ("win.<action id>").
GtkWidget* primary_menu_button(const MenuBar& bar);

}  // namespace velmaris::shell::gtk
