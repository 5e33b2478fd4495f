#include "shell/gtk/x11_center.h"

#include <gdk/x11/gdkx.h>

#include "shell/gtk/monitor.h"

namespace velmaris::shell::gtk {

void center_toplevel_x11(GtkWidget* window, int width, int height) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  GObjectPtr<GdkMonitor> monitor = monitor_of(window);
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor.get(), &area);

  const int scale = gdk_surface_get_scale_factor(surface);
  const int x = (area.x + (area.width - width) / 2) * scale;
  const int y = (area.y + (area.height - height) / 2) * scale;

  Display* xdisplay = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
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
