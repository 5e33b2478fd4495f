#include "shell/gtk/monitor.h"

#include <gdk/x11/gdkx.h>

namespace velmaris::shell::gtk {

GObjectPtr<GdkMonitor> monitor_of(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface != nullptr) {
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface))
      return retain(monitor);
  }
  GListModel* monitors = gdk_display_get_monitors(display);
  if (g_list_model_get_n_items(monitors) == 0) return nullptr;
  return adopt(static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0)));
}

std::optional<GdkRectangle> work_area_of(GtkWidget* window) {
  GObjectPtr<GdkMonitor> monitor = monitor_of(window);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  if (GDK_IS_X11_MONITOR(monitor.get())) {
    gdk_x11_monitor_get_workarea(monitor.get(), &area);
  } else {
    gdk_monitor_get_geometry(monitor.get(), &area);
  }
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return area;
}

}  // namespace velmaris::shell::gtk
