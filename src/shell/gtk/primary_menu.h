// The primary menu: a small menu button beside the window controls with the
// items a user looks for there: find, print, the keyboard shortcuts, About.
#pragma once

#include <gtk/gtk.h>

#include "shell/menu.h"

namespace velmaris::shell::gtk {

// A menu button with the description's primary-menu sections, whose items
// activate the window actions that install_menu_shortcuts
// adds ("win.<action id>").
GtkWidget* primary_menu_button(const MenuBar& bar);

}  // namespace velmaris::shell::gtk
