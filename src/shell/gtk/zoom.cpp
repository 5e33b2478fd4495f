#include "shell/gtk/zoom.h"

#include <cmath>
#include <string>

#include "shell/zoom.h"

namespace velmaris::shell::gtk {

namespace {

struct ScrollZoom {
  WebKitWebView* view;  // lives as long as the window that owns the controller
  std::filesystem::path file;
};

gboolean on_scroll(GtkEventControllerScroll* controller, double, double dy, gpointer data) {
  const GdkModifierType mods =
      gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
  if ((mods & GDK_CONTROL_MASK) == 0 || dy == 0) return FALSE;
  auto* z = static_cast<ScrollZoom*>(data);
  change_zoom(z->view, dy < 0 ? MenuAction::ZoomIn : MenuAction::ZoomOut, z->file);
  return TRUE;
}

}  // namespace

void apply_stored_zoom(WebKitWebView* view, const std::filesystem::path& file) {
  webkit_web_view_set_zoom_level(view, load_zoom(file) / 100.0);
}

void change_zoom(WebKitWebView* view, MenuAction action, const std::filesystem::path& file) {
  const int current = static_cast<int>(std::lround(webkit_web_view_get_zoom_level(view) * 100));
  int next = current;
  switch (action) {
    case MenuAction::ZoomIn:
      next = zoom_in(current);
      break;
    case MenuAction::ZoomOut:
      next = zoom_out(current);
      break;
    case MenuAction::ResetZoom:
      next = kDefaultZoom;
      break;
    default:
      return;
  }
  if (next != current) webkit_web_view_set_zoom_level(view, next / 100.0);
  if (auto saved = save_zoom(file, next); !saved)
    g_warning("zoom level not kept: %s", saved.error().c_str());
}

void install_scroll_zoom(GtkWindow* window, WebKitWebView* view,
                         const std::filesystem::path& file) {
  GtkEventController* scroll =
      gtk_event_controller_scroll_new(static_cast<GtkEventControllerScrollFlags>(
          GTK_EVENT_CONTROLLER_SCROLL_VERTICAL | GTK_EVENT_CONTROLLER_SCROLL_DISCRETE));
  // Before the web view, which would scroll the page instead.
  gtk_event_controller_set_propagation_phase(scroll, GTK_PHASE_CAPTURE);
  auto* data = new ScrollZoom{view, file};
  g_signal_connect_data(
      scroll, "scroll", G_CALLBACK(on_scroll), data,
      [](gpointer p, GClosure*) { delete static_cast<ScrollZoom*>(p); }, GConnectFlags{});
  gtk_widget_add_controller(GTK_WIDGET(window), scroll);
}

}  // namespace velmaris::shell::gtk
