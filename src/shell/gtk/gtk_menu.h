// The standard application menu on GTK: the menu description's actions as
// keyboard shortcuts on each window (there is no GtkApplication, hence no
// application-wide accelerators), and the About dialog.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>

#include "shell/context.h"
#include "shell/menu.h"

namespace velmaris::shell::gtk {

using MenuActionHandler = std::function<void(MenuAction)>;

// Adds the shortcuts of the standard menu to `window`: Ctrl+Q quit, Ctrl+W
// close window, F11 full screen, Ctrl+M minimise, F1 About. Cut, copy,
// paste and select all keep the web view's own keys; undo (Ctrl+Z) and redo
// (Ctrl+Shift+Z, Ctrl+Y), which the web view lacks, act on the key presses
// that the page leaves unhandled.
void install_menu_shortcuts(GtkWindow* window, MenuActionHandler handler);

// The About dialog: the product name and version only.
void show_about_dialog(GtkWindow* parent, const BuildContext& context);

// The web view's editing command for an Edit item.
const char* editing_command(MenuAction action);

}  // namespace velmaris::shell::gtk
