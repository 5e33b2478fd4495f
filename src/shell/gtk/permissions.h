// The web views' permission requests, decided by one table:
//
//   what                                  service origin, window main   anything else
//   notifications                         granted up front, and asking  denied
//                                         again answers "granted"
//   camera, microphone, screen sharing,   the user is asked; the        denied
//   location                              answer holds for the session
//   everything else                       denied                        denied
//
// A request for a feature that the service's page delegated to a frame of
// another site (<iframe allow="geolocation">) is refused while such a frame
// is on the page: the engine does not say which frame asked, and the
// prompt, which names the service, would lend the service's name to the
// frame. (docs/page-api.md carries the same table for page authors.)
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/gobject_ptr.h"

namespace velmaris::shell::gtk {

// What the user may be asked to allow.
enum class PermissionKind { Location, Camera, Microphone, CameraAndMicrophone, ScreenSharing };

class Permissions {
 public:
  // `service_origin`: the service's origin, e.g. "https://app.example/".
  explicit Permissions(const std::string& service_origin);
  ~Permissions();
  Permissions(const Permissions&) = delete;
  Permissions& operator=(const Permissions&) = delete;

  // Grants the service's origin the notification permission up front for
  // every web view of `context`; no other origin is ever granted it.
  void grant_notifications(WebKitWebContext* context) const;

  // Decides `view`'s requests; only a view with `may_ask` (the main window's)
  // ever asks the user, with a dialog over `parent`.
  void attach(WebKitWebView* view, GtkWindow* parent, bool may_ask);

  // What a request asks for; none for a request that is never asked.
  static std::optional<PermissionKind> asked_for(WebKitPermissionRequest* request);

 private:
  struct Prompt;
  struct Pending;
  // The names under which a page delegates what `request` asks for.
  static std::vector<const char*> policy_features(WebKitPermissionRequest* request);
  static void on_frames_checked(GObject* source, GAsyncResult* result, gpointer pending);
  static gboolean on_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_query(WebKitWebView* view, WebKitPermissionStateQuery* query, gpointer self);
  static void on_response(GtkDialog* dialog, int response, gpointer prompt);
  bool from_service(WebKitWebView* view) const;
  void ask(GtkWindow* parent, PermissionKind what, WebKitPermissionRequest* request);

  SecurityOriginPtr service_;
  std::map<PermissionKind, bool> answers_;     // by what was asked, for this session
  std::map<PermissionKind, Prompt*> prompts_;  // open dialogs, by what they ask
};

}  // namespace velmaris::shell::gtk
