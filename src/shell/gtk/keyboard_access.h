// Everything in the window within reach of the keyboard: the overlaid strip
// (the primary menu and the window buttons) takes the focus like any other
// control, and three keys reach what a pointer reaches.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <vector>

namespace velmaris::shell::gtk {

struct AccessKey {
  const char* accelerator;  // GTK's form, e.g. "F10"
  const char* title;        // marked for translation, in English
};

// F10 opens the primary menu (as in the desktop's own apps), F6 moves the
// focus between the page and the strip, F7 turns caret browsing on or off
// (a movable caret in the page, so that its text can be selected with the
// keyboard).
const std::vector<AccessKey>& access_keys();

// Makes the window buttons in `strip` focusable (GTK leaves them to the
// pointer) and installs the access keys on `window`.
void install_keyboard_access(GtkWindow* window, WebKitWebView* view, GtkWidget* strip,
                             GtkWidget* menu_button);

}  // namespace velmaris::shell::gtk
