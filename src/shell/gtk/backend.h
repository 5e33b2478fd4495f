// The GTK 4 / WebKitGTK 6.0 window backend (the module libvelmaris-gtk.so).
//
// One persistent WebKit network session for the whole application (website
// data in $XDG_DATA_HOME/<identifier>, cache in $XDG_CACHE_HOME/<identifier>,
// so sign-ins survive restarts; TLS errors fail the load), the embedded-content
// scheme served from BuildContext::assets, and what every window shares:
// downloads, the page bridge, the menu, zoom, notifications and permissions.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "shell/backend.h"
#include "shell/gtk/appearance.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/notifications.h"
#include "shell/gtk/permissions.h"
#include "shell/menu.h"
#include "shell/runtime.h"

namespace velmaris::shell::gtk {

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Runtime& rt) : rt_(rt) {}
  ~GtkBackend() override {
    if (deferred_timeout_ != 0) g_source_remove(deferred_timeout_);
  }
  Result<void> start();
  Result<std::shared_ptr<WindowImpl>> create_window(WindowSpec spec) override;
  GAppLaunchContext* new_launch_context() override;
  void shutdown() override;

  Runtime& runtime() const { return rt_; }
  PageBridge& bridge() const { return *bridge_; }
  WebKitNetworkSession* session() const { return session_.get(); }
  WebKitWebContext* web_context() const { return webkit_web_context_get_default(); }
  const MenuBar& menu() const { return menu_; }
  const std::filesystem::path& zoom_level_file() const { return zoom_file_; }
  // $XDG_STATE_HOME/<identifier>: what the app remembers of its windows.
  const std::filesystem::path& state_dir() const { return state_dir_; }
  Notifications& notifications() { return *notifications_; }
  Permissions& permissions() { return *permissions_; }

  // Work that no page needs before its first load: called when the first
  // page has loaded (or failed to), and at the latest a few seconds after
  // start; runs once.
  void start_deferred();

 private:
  static void serve_local(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_deferred_timeout(gpointer self);

  Runtime& rt_;
  GObjectPtr<WebKitNetworkSession> session_;
  std::unique_ptr<Notifications> notifications_;  // before the downloads, which tell through it
  std::unique_ptr<Downloads> downloads_;
  GObjectPtr<GtkCssProvider> css_;
  std::unique_ptr<PageBridge> bridge_;
  MenuBar menu_;
  std::filesystem::path zoom_file_;
  std::filesystem::path state_dir_;
  Appearance appearance_;
  std::unique_ptr<Permissions> permissions_;
  bool deferred_started_ = false;
  guint deferred_timeout_ = 0;
};

}  // namespace velmaris::shell::gtk
