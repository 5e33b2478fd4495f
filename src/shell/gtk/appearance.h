// The desktop's light or dark preference, followed live: the freedesktop
// settings portal's org.freedesktop.appearance color-scheme (which GNOME and
// KDE set), applied as GTK's dark-variant setting. The window's controls and
// the web views' prefers-color-scheme both follow that setting.
#pragma once

#include <gio/gio.h>
#include <webkit/webkit.h>

#include "shell/glib_ptr.h"

namespace velmaris::shell::gtk {

class Appearance {
 public:
  Appearance() = default;
  ~Appearance();
  Appearance(const Appearance&) = delete;
  Appearance& operator=(const Appearance&) = delete;

  // Reads the preference from the portal on `bus` (without waiting for it)
  // and follows its changes. Without a portal the setting is left as GTK has
  // it.
  void follow(GDBusConnection* bus);

 private:
  static void on_read(GObject* source, GAsyncResult* result, gpointer self);
  static void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                         GVariant* parameters, gpointer self);
  void apply(GVariant* value);

  GObjectPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
  GObjectPtr<GCancellable> cancellable_;
};

// Paints `view`'s background (what shows before the page's first frame, on a
// reload, and behind a page that paints none) in the window colour of the
// preferred variant, now and whenever the preference changes, so that a dark
// desktop never sees a white window.
void follow_preference_behind(WebKitWebView* view);

}  // namespace velmaris::shell::gtk
