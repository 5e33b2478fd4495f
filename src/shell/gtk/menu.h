// The standard application menu on GTK: the menu description's keys on each
// window (there is no GtkApplication, hence no application-wide
// accelerators), its actions as the window's "win." actions (for the primary
// menu), and the About dialog.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/context.h"
#include "shell/menu.h"

namespace velmaris::shell::gtk {

using MenuActionHandler = std::function<void(MenuAction)>;

// Adds the keys of `bar` to `window`. Keys the window takes first (quit,
// close window, full screen, ...) are captured before the web view sees
// them; keys the page may handle itself (undo, redo, zoom) act only on the
// key presses that the page leaves unhandled; the web view's own keys (cut,
// copy, paste, select all) are left to it. Every action of `bar` becomes the
// window action "win.<action id>".
void install_menu_shortcuts(GtkWindow* window, const MenuBar& bar, MenuActionHandler handler);

// A key of the menu description ("Ctrl+Shift+Z", "Ctrl++", "F11") as a GTK
// accelerator ("<Control><Shift>z", "<Control>plus", "F11"); "" when it
// names no key.
std::string gtk_accelerator(std::string_view key);

// The About dialog: the product name and version only.
void show_about_dialog(GtkWindow* parent, const BuildContext& context);

// The web view's editing command for an Edit item.
const char* editing_command(MenuAction action);

}  // namespace velmaris::shell::gtk
