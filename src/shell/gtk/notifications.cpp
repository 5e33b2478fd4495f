#include "shell/gtk/notifications.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/gobject_ptr.h"
#include "support/invocation_key.h"

namespace velmaris::shell::gtk {

namespace {

constexpr const char* kClickAction = "velmaris-notification-clicked";
constexpr const char* kBringForwardKey = "velmaris-notification-bring-forward";
// A page that never closes its notifications keeps at most this many
// around; the oldest goes first.
constexpr std::size_t kMaxShown = 32;

using BringForward = std::function<void()>;

// A desktop notification's id, which is also what its click names: unique
// by `serial`, and with a part drawn from the system's entropy source so
// that no other program on the bus can name one it was not shown.
std::string fresh_id(std::uint64_t serial) {
  auto secret = generate_invocation_key();
  return "web-" + std::to_string(serial) + "-" + (secret ? *secret : std::string());
}

}  // namespace

struct Notifications::Shown {
  GObjectPtr<WebKitNotification> notification;
  std::string id;  // the desktop notification's id
  BringForward bring_forward;
  SignalConnections handlers;  // on the notification, which outlives them
};

Notifications::Notifications(GApplication* app, std::string icon)
    : app_(app), icon_(std::move(icon)) {}

Notifications::~Notifications() {
  while (!shown_.empty()) forget(shown_.front()->notification.get());
  g_cancellable_cancel(cancellable_.get());
}

void Notifications::attach(WebKitWebView* view, std::function<void()> bring_forward) {
  auto* holder = new BringForward(std::move(bring_forward));
  g_object_set_data_full(G_OBJECT(view), kBringForwardKey, holder,
                         [](gpointer p) { delete static_cast<BringForward*>(p); });
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show), this);
}

void Notifications::show_notice(const std::string& id, const std::string& title,
                                const std::string& body) {
  if (app_ == nullptr || g_application_get_dbus_connection(app_) == nullptr) return;
  GObjectPtr<GNotification> notice(g_notification_new(title.c_str()));
  g_notification_set_body(notice.get(), body.c_str());
  g_application_send_notification(app_, id.c_str(), notice.get());
}

gboolean Notifications::on_show(WebKitWebView* view, WebKitNotification* notification,
                                gpointer data) {
  auto* self = static_cast<Notifications*>(data);
  GApplication* app = self->app_;
  if (app == nullptr) return FALSE;  // the engine shows it itself
  if (!self->action_added_) {
    GObjectPtr<GSimpleAction> action(g_simple_action_new(kClickAction, G_VARIANT_TYPE_STRING));
    self->click_handler_.connect(action.get(), "activate", G_CALLBACK(on_clicked), self);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
    self->action_added_ = true;
  }
  if (self->shown_.size() >= kMaxShown) {
    const GObjectPtr<WebKitNotification> oldest = retain(self->shown_.front()->notification.get());
    self->forget(oldest.get());
    webkit_notification_close(oldest.get());
  }
  auto* forward = static_cast<BringForward*>(g_object_get_data(G_OBJECT(view), kBringForwardKey));
  Shown* shown = self->shown_
                     .emplace_back(new Shown{retain(notification),
                                             fresh_id(self->next_id_++),
                                             forward != nullptr ? *forward : BringForward(),
                                             {}})
                     .get();

  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  GObjectPtr<GNotification> desktop(g_notification_new(title != nullptr ? title : ""));
  if (body != nullptr && body[0] != '\0') g_notification_set_body(desktop.get(), body);
  GObjectPtr<GIcon> icon(g_themed_icon_new(self->icon_.c_str()));
  g_notification_set_icon(desktop.get(), icon.get());
  const std::string action = std::string("app.") + kClickAction;
  g_notification_set_default_action_and_target(desktop.get(), action.c_str(), "s",
                                               shown->id.c_str());
  g_application_send_notification(app, shown->id.c_str(), desktop.get());
  self->confirm_sent(shown->id);
  shown->handlers.connect(notification, "closed", G_CALLBACK(on_closed), self);
  return TRUE;
}

namespace {

struct Confirmation {
  Notifications* owner;
  std::string id;
};

}  // namespace

void Notifications::confirm_sent(const std::string& id) {
  GDBusConnection* bus = g_application_get_dbus_connection(app_);
  if (bus == nullptr) return;
  unconfirmed_.insert(id);
  // A call of the service's own interface, which it answers after the
  // notification sent just before; answers are handled in the order they
  // arrive, on this thread: once this one is handled, so is the service's
  // answer to the notification. (Not a ping: the bus library of the
  // service may answer that at once, before the notification.)
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "GetServerInformation", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_.get(), on_confirmed,
                         new Confirmation{this, id});
}

void Notifications::on_confirmed(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Confirmation> confirmation(static_cast<Confirmation*>(data));
  GError* failure = nullptr;
  const GVariantPtr reply =
      adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &failure));
  GErrorPtr error(failure);
  // Cancelled: the owner is gone. Any other failure counts as an answer.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  Notifications& self = *confirmation->owner;
  self.unconfirmed_.erase(confirmation->id);
  if (self.withdraw_when_confirmed_.erase(confirmation->id) == 0) return;
  g_application_withdraw_notification(self.app_, confirmation->id.c_str());
}

void Notifications::withdraw(const std::string& id) {
  g_application_withdraw_notification(app_, id.c_str());
  if (unconfirmed_.count(id) != 0) withdraw_when_confirmed_.insert(id);
}

void Notifications::on_closed(WebKitNotification* notification, gpointer self) {
  static_cast<Notifications*>(self)->forget(notification);
}

void Notifications::on_clicked(GSimpleAction*, GVariant* parameter, gpointer data) {
  // The action is on the session bus with the application's others, where
  // any program may call it: only a notification that is on the desktop
  // now counts, and its click counts once.
  auto* self = static_cast<Notifications*>(data);
  const char* id = g_variant_get_string(parameter, nullptr);
  auto it = std::find_if(self->shown_.begin(), self->shown_.end(),
                         [&](const std::unique_ptr<Shown>& s) { return s->id == id; });
  if (it == self->shown_.end()) return;
  const GObjectPtr<WebKitNotification> clicked = retain((*it)->notification.get());
  const BringForward bring_forward = (*it)->bring_forward;
  self->forget(clicked.get());
  if (bring_forward) bring_forward();
  webkit_notification_clicked(clicked.get());
}

void Notifications::forget(WebKitNotification* notification) {
  auto it = std::find_if(shown_.begin(), shown_.end(), [&](const std::unique_ptr<Shown>& s) {
    return s->notification.get() == notification;
  });
  if (it == shown_.end()) return;
  const std::unique_ptr<Shown> shown = std::move(*it);
  shown_.erase(it);
  shown->handlers.disconnect();
  if (app_ != nullptr) withdraw(shown->id);
}

}  // namespace velmaris::shell::gtk
