#include "shell/gtk/activation.h"

#include <gdk/wayland/gdkwayland.h>

namespace velmaris::shell::gtk {

void present_with_activation_token(GtkWindow* window, const std::string& token) {
  if (!token.empty()) {
    // On Wayland the toolkit asks for the focus with the display's pending
    // token, if there is one (else with a token of its own, which the
    // compositor may refuse); the window's startup id serves X11.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
      gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    } else {
      gtk_window_set_startup_id(window, token.c_str());
    }
  }
  gtk_window_present(window);
}

}  // namespace velmaris::shell::gtk
