#include "shell/notification.h"

#include <gio/gio.h>

#include <string>

#include "shell/glib_ptr.h"

namespace velmaris::shell {

void show_notification(std::string_view id, std::string_view title, std::string_view body) {
  GApplication* app = g_application_get_default();
  if (app == nullptr || !g_application_get_is_registered(app) || g_application_get_is_remote(app) ||
      g_application_get_dbus_connection(app) == nullptr) {
    return;
  }
  GObjectPtr<GNotification> notification(g_notification_new(std::string(title).c_str()));
  g_notification_set_body(notification.get(), std::string(body).c_str());
  g_application_send_notification(app, std::string(id).c_str(), notification.get());
}

}  // namespace velmaris::shell
