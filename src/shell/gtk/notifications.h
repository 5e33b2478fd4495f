// Desktop notifications under the application's identity (GNotification:
// its name and icon): the pages' web notifications, for the origins allowed
// to show them (which the permissions decide), and the application's own
// notices.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "shell/glib_ptr.h"

namespace velmaris::shell::gtk {

class Notifications {
 public:
  // `app`: the application registered in the desktop session, through which
  // notifications are sent (none: the engine shows them itself).
  // `icon`: the application's icon name.
  Notifications(GApplication* app, std::string icon);
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Shows `view`'s notifications on the desktop. A click on one that is
  // still there calls `bring_forward` and delivers the page's click event,
  // once; a notification the page closes is withdrawn. At most kMaxShown
  // are live at any rate: each one over goes with the oldest withdrawn.
  void attach(WebKitWebView* view, std::function<void()> bring_forward);

  // Shows a notice of the application's own; a later one with the same `id`
  // replaces it. Dropped without a word outside a desktop session.
  void show_notice(const std::string& id, const std::string& title, const std::string& body);

 private:
  struct Shown;
  static gboolean on_show(WebKitWebView* view, WebKitNotification* notification, gpointer self);
  static void on_closed(WebKitNotification* notification, gpointer self);
  static void on_clicked(GSimpleAction*, GVariant* parameter, gpointer self);
  void forget(WebKitNotification* notification);
  // The desktop's notification service answers asynchronously, and a
  // notification withdrawn before the answer reached the application stays
  // on screen. After each one sent, a round trip to the service on the same
  // connection tells when its answer has been taken in; one withdrawn before
  // that is withdrawn again then, so the cap holds however fast a page
  // raises notifications.
  void confirm_sent(const std::string& id);
  static void on_confirmed(GObject* bus, GAsyncResult* result, gpointer data);
  void withdraw(const std::string& id);

  GApplication* app_;
  std::string icon_;
  GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};  // cancels the round trips
  std::set<std::string> unconfirmed_;  // sent, the service's answer not yet taken in
  std::set<std::string> withdraw_when_confirmed_;
  std::deque<std::unique_ptr<Shown>> shown_;  // oldest first, bounded
  bool action_added_ = false;
  SignalConnections click_handler_;  // on the application's click action
  std::uint64_t next_id_ = 1;
};

}  // namespace velmaris::shell::gtk
