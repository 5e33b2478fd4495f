// Downloads of the application's web views: each one goes to the download
// handler of the window it started in, is written to a private temporary
// file beside its destination and is moved into place, without replacing
// anything, only once it is complete. While downloads run, their number and
// combined progress show on the application's dock icon; one that fails is
// reported in a desktop notification.
#pragma once

#include <webkit/webkit.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "shell/download_notice.h"
#include "shell/gtk/launcher_entry.h"
#include "shell/gtk/notifications.h"
#include "shell/page_activity.h"
#include "shell/window.h"

namespace velmaris::shell::gtk {

// Downloads started from `view` go to `handler` (kept with the view, and
// with each of its downloads until that one has ended); `activity` tells
// where each started and whether the user asked for it.
void set_download_handler(WebKitWebView* view, DownloadHandler handler,
                          std::shared_ptr<const PageActivity> activity);

class Downloads {
 public:
  // Takes over every download of `session`. Failures are told through
  // `notifications`; progress goes to the dock over `bus` (may be null),
  // which knows the application by its desktop entry, `desktop_id`.
  Downloads(WebKitNetworkSession* session, Notifications& notifications, GDBusConnection* bus,
            std::string desktop_id);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Cancels every running download and removes its private file, waiting at
  // most `limit` for the engine to let go of them. No notification is shown
  // for them. Used when the application ends.
  void cancel_all(std::chrono::milliseconds limit);

  struct Download;

 private:
  static void on_started(WebKitNetworkSession* session, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, const char* suggested,
                                        gpointer data);
  static void on_failed(WebKitDownload* download, GError* error, gpointer data);
  static void on_finished(WebKitDownload* download, gpointer data);
  static gboolean on_tick(gpointer self);
  // The download has ended: the handler hears of it, it leaves the dock,
  // and a failure is shown (unless the application is ending).
  void end(Download& d, std::optional<std::filesystem::path> path, const std::string& failure);
  void forget(Download& d);
  void show_progress();

  WebKitNetworkSession* session_;  // the backend's; outlives this
  SignalConnections handlers_;     // ours on the session
  Notifications& notifications_;   // the backend's; outlives this
  LauncherEntry entry_;
  std::set<Download*> running_;
  guint tick_ = 0;  // progress timer while downloads run
  long long shown_count_ = 0;
  int shown_permille_ = -1;
  bool quitting_ = false;
  FailedDownloadNotice failures_;
  // The failure notice waits for a short quiet moment, so that a burst of
  // failures is one notice on the desktop.
  std::optional<FailedDownloadNotice::Text> notice_;
  guint notice_timer_ = 0;
  static gboolean on_notice_due(gpointer self);
};

}  // namespace velmaris::shell::gtk
