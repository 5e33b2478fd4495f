// The page zoom on a web view: the zoom keys' actions, Ctrl+scroll, and the
// level kept in the application's data folder (shared by every window).
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>

#include "shell/menu.h"

namespace velmaris::shell::gtk {

// Sets `view`'s zoom to the level stored in `file` (100 % when none).
void apply_stored_zoom(WebKitWebView* view, const std::filesystem::path& file);

// Zoom in, zoom out or actual size on `view`, and stores the new level in
// `file`. Other actions are ignored.
void change_zoom(WebKitWebView* view, MenuAction action, const std::filesystem::path& file);

// Ctrl+scroll over `window` zooms `view` in (up) or out (down), one step per
// wheel notch, and stores the level in `file`.
void install_scroll_zoom(GtkWindow* window, WebKitWebView* view, const std::filesystem::path& file);

}  // namespace velmaris::shell::gtk
