#include "shell/gtk/x11_center.h"

#include <gdk/x11/gdkx.h>

namespace velmaris::shell::gtk {

void center_toplevel_x11(GtkWidget* window, int width, int height) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  GdkDisplay* display = gdk_surface_get_display(surface);
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
  GdkMonitor* first = nullptr;
  if (monitor == nullptr) {
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) == 0) return;
    first = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
    monitor = first;
  }
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  if (first != nullptr) g_object_unref(first);

  const int scale = gdk_surface_get_scale_factor(surface);
  const int x = (area.x + (area.width - width) / 2) * scale;
  const int y = (area.y + (area.height - height) / 2) * scale;

  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const ::Window xid = gdk_x11_surface_get_xid(surface);
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(xdisplay, xid, &hints, &supplied);
  hints.flags |= PPosition;
  hints.x = x;
  hints.y = y;
  XSetWMNormalHints(xdisplay, xid, &hints);
  XMoveWindow(xdisplay, xid, x, y);
}

}  // namespace velmaris::shell::gtk
