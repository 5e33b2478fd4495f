// Web notifications as desktop notifications under the application's
// identity (GNotification: its name and icon), for the origins allowed to
// show them.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace velmaris::shell::gtk {

class Notifications {
 public:
  // `icon`: the application's icon name.
  explicit Notifications(std::string icon) : icon_(std::move(icon)) {}
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Grants `origin` (e.g. "https://app.example/") the notification permission
  // up front for every web view of `context`; other origins are never
  // granted it (see the permission requests).
  static void allow_origin(WebKitWebContext* context, const std::string& origin);

  // Shows `view`'s notifications on the desktop. A click on one that is
  // still there calls `bring_forward` and delivers the page's click event,
  // once; a notification the page closes is withdrawn.
  void attach(WebKitWebView* view, std::function<void()> bring_forward);

 private:
  struct Shown;
  static gboolean on_show(WebKitWebView* view, WebKitNotification* notification, gpointer self);
  static void on_closed(WebKitNotification* notification, gpointer self);
  static void on_clicked(GSimpleAction*, GVariant* parameter, gpointer self);
  void forget(WebKitNotification* notification);

  std::string icon_;
  std::deque<Shown*> shown_;  // oldest first, bounded
  bool action_added_ = false;
  std::uint64_t next_id_ = 1;
};

}  // namespace velmaris::shell::gtk
