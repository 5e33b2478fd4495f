#include "shell/gtk/downloads.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/download_file.h"
#include "shell/i18n.h"
#include "support/url.h"

namespace velmaris::shell::gtk {

namespace {

constexpr const char* kHandlerKey = "velmaris-download-handler";
constexpr const char* kActivityKey = "velmaris-page-activity";
constexpr const char* kStateKey = "velmaris-download";
// How often the dock's progress is brought up to date while downloads run.
constexpr guint kProgressIntervalMs = 250;
// How long the failure notice waits for further failures.
constexpr guint kNoticeDelayMs = 300;

using SharedHandler = std::shared_ptr<const DownloadHandler>;
using SharedActivity = std::shared_ptr<const PageActivity>;

// True when the server announced a length and fewer (or more) bytes arrived.
// WebKit reports a body cut short by a dropped connection as finished. A
// compressed body is decoded on the way, so its length cannot be compared.
bool cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return false;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  if (announced == 0) return false;
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
    if (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
  }
  return webkit_download_get_received_data_length(download) != announced;
}

// The engine's failure in words for the person who started the download.
// Only our own words: the engine's message and the server's name are the
// page's to choose.
std::string failure_text(const GError* error) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION))
    return _("it could not be written to the folder");
  return _("the connection failed");
}

}  // namespace

// Per-download state, owned by the WebKitDownload (freed with it).
struct Downloads::Download {
  Downloads* owner = nullptr;  // null once the owner is gone
  WebKitDownload* download = nullptr;
  SharedHandler handler;  // outlives the window the download started in
  std::optional<url::Url> url;
  DownloadOrigin origin;
  std::string name;                     // what the user knows it by
  std::optional<PendingDownload> file;  // the temporary file and the final path
  bool reported = false;                // the handler has heard of its end
};

void set_download_handler(WebKitWebView* view, DownloadHandler handler,
                          std::shared_ptr<const PageActivity> activity) {
  if (activity) {
    g_object_set_data_full(G_OBJECT(view), kActivityKey, new SharedActivity(std::move(activity)),
                           [](gpointer p) { delete static_cast<SharedActivity*>(p); });
  }
  if (!handler) return;
  g_object_set_data_full(
      G_OBJECT(view), kHandlerKey,
      new SharedHandler(std::make_shared<const DownloadHandler>(std::move(handler))),
      [](gpointer p) { delete static_cast<SharedHandler*>(p); });
}

Downloads::Downloads(WebKitNetworkSession* session, Notifications& notifications,
                     GDBusConnection* bus, std::string desktop_id)
    : session_(session), notifications_(notifications), entry_(bus, std::move(desktop_id)) {
  handlers_.connect(session_, "download-started", G_CALLBACK(on_started), this);
}

Downloads::~Downloads() {
  if (tick_ != 0) g_source_remove(tick_);
  if (notice_timer_ != 0) g_source_remove(notice_timer_);
  for (Download* d : running_) d->owner = nullptr;
}

void Downloads::on_started(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
  auto* owner = static_cast<Downloads*>(self);
  auto* d = new Download();
  d->owner = owner;
  d->download = download;
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    if (auto* handler =
            static_cast<SharedHandler*>(g_object_get_data(G_OBJECT(view), kHandlerKey))) {
      d->handler = *handler;
    }
  }
  const char* uri = nullptr;
  if (WebKitURIRequest* request = webkit_download_get_request(download)) {
    uri = webkit_uri_request_get_uri(request);
    if (uri != nullptr) {
      if (auto parsed = url::Url::parse(uri); parsed) d->url = std::move(*parsed);
    }
  }
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    if (auto* activity =
            static_cast<SharedActivity*>(g_object_get_data(G_OBJECT(view), kActivityKey))) {
      const PageActivity& page = **activity;
      if (auto parsed = url::Url::parse(page.document_address()); parsed)
        d->origin.page = std::move(*parsed);
      d->origin.document = page.document();
      d->origin.user_gesture = uri != nullptr && page.user_started(uri);
    }
  }
  d->name = "a file";
  g_object_set_data_full(G_OBJECT(download), kStateKey, d, [](gpointer p) {
    auto* state = static_cast<Download*>(p);
    if (state->owner != nullptr) state->owner->forget(*state);
    if (state->file) state->file->discard();
    delete state;
  });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), d);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), d);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), d);

  if (owner->quitting_) {
    webkit_download_cancel(download);
    return;
  }
  owner->running_.insert(d);
  if (owner->tick_ == 0) owner->tick_ = g_timeout_add(kProgressIntervalMs, on_tick, owner);
  owner->show_progress();
}

gboolean Downloads::on_decide_destination(WebKitDownload* download, const char* suggested,
                                          gpointer data) {
  auto& d = *static_cast<Download*>(data);
  // Propose the suggested name alone; the handler puts it in a folder. A
  // suggested name that is not a plain file name is not proposed: the
  // handler then names the file itself.
  const std::string name = suggested != nullptr ? suggested : "";
  std::filesystem::path destination =
      is_plain_file_name(name) ? std::filesystem::path(name) : std::filesystem::path();
  if (!destination.empty()) d.name = name;
  if (d.handler && d.url) {
    DownloadEvent ev = DownloadRequested{*d.url, destination, d.origin};
    if (!(*d.handler)(ev)) {
      d.reported = true;  // refused: no finished event for the handler
      webkit_download_cancel(download);
      return TRUE;
    }
    destination = std::get<DownloadRequested>(ev).destination;
  }
  if (const std::string chosen = destination.filename().string(); is_plain_file_name(chosen))
    d.name = chosen;
  auto pending = PendingDownload::begin(destination);
  if (!pending) {
    if (d.owner != nullptr) d.owner->end(d, std::nullopt, pending.error());
    webkit_download_cancel(download);
    return TRUE;
  }
  d.file = std::move(*pending);
  // The temporary file exists (created exclusively); WebKit writes into it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, d.file->temp_path().c_str());
  return TRUE;
}

void Downloads::on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto& d = *static_cast<Download*>(data);
  if (d.file) d.file->discard();
  if (d.owner == nullptr || d.reported) return;
  // Only we cancel downloads: when quitting, or after a failure already shown.
  const bool cancelled =
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  d.owner->end(d, std::nullopt, cancelled ? std::string() : failure_text(error));
}

void Downloads::on_finished(WebKitDownload* download, gpointer data) {
  // Also emitted after "failed": the download then has ended already.
  auto& d = *static_cast<Download*>(data);
  if (d.reported || d.owner == nullptr) return;
  if (!d.file) {
    d.owner->end(d, std::nullopt, _("it was not saved anywhere"));
    return;
  }
  if (cut_short(download)) {
    d.file->discard();
    d.owner->end(d, std::nullopt, _("the connection ended before the whole file had arrived"));
    return;
  }
  if (auto placed = d.file->commit(); !placed) {
    // The error names the file in full; the notice names it shortened.
    d.owner->end(d, std::nullopt, "it could not be moved into its folder");
    return;
  }
  d.owner->end(d, d.file->final_path(), "");
}

void Downloads::end(Download& d, std::optional<std::filesystem::path> path,
                    const std::string& failure) {
  if (d.reported) return;
  d.reported = true;
  const bool success = path.has_value();
  forget(d);
  if (!success && !failure.empty() && !quitting_) {
    notice_ = failures_.failed(d.name, failure);
    if (notice_timer_ != 0) g_source_remove(notice_timer_);
    notice_timer_ = g_timeout_add(kNoticeDelayMs, on_notice_due, this);
  }
  if (d.handler && d.url) {
    DownloadEvent ev = DownloadFinished{*d.url, std::move(path), success, d.origin};
    (void)(*d.handler)(ev);
  }
}

gboolean Downloads::on_notice_due(gpointer self) {
  auto* owner = static_cast<Downloads*>(self);
  owner->notice_timer_ = 0;
  if (owner->notice_ && !owner->quitting_) {
    owner->notifications_.show_notice(std::string(FailedDownloadNotice::kId), owner->notice_->title,
                                      owner->notice_->body);
  }
  owner->notice_.reset();
  return G_SOURCE_REMOVE;
}

void Downloads::forget(Download& d) {
  if (running_.erase(&d) == 0) return;
  show_progress();
}

gboolean Downloads::on_tick(gpointer self) {
  auto* owner = static_cast<Downloads*>(self);
  if (owner->running_.empty()) {
    owner->tick_ = 0;
    return G_SOURCE_REMOVE;
  }
  owner->show_progress();
  return G_SOURCE_CONTINUE;
}

void Downloads::show_progress() {
  const auto count = static_cast<long long>(running_.size());
  if (count == 0) {
    if (shown_count_ != 0 || shown_permille_ != -1) entry_.clear();
    shown_count_ = 0;
    shown_permille_ = -1;
    return;
  }
  // Combined over the downloads whose length is known.
  guint64 received = 0, expected = 0;
  for (const Download* d : running_) {
    WebKitURIResponse* response = webkit_download_get_response(d->download);
    const guint64 length =
        response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
    if (length == 0) continue;
    expected += length;
    received += std::min<guint64>(webkit_download_get_received_data_length(d->download), length);
  }
  const int permille = expected == 0 ? -1 : static_cast<int>(received * 1000 / expected);
  if (count == shown_count_ && permille == shown_permille_) return;
  shown_count_ = count;
  shown_permille_ = permille;
  entry_.show(count, permille < 0 ? std::nullopt : std::optional<double>(permille / 1000.0));
}

void Downloads::cancel_all(std::chrono::milliseconds limit) {
  quitting_ = true;
  if (running_.empty()) return;
  for (Download* d : std::vector<Download*>(running_.begin(), running_.end()))
    webkit_download_cancel(d->download);
  // The engine confirms each cancellation ("failed") once its network
  // process has stopped writing; the private file goes then. Wait for that,
  // but not for long.
  bool late = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (!late && !running_.empty()) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(timer);
  for (Download* d : running_) {
    if (d->file) d->file->discard();
  }
  running_.clear();
  entry_.clear();
}

}  // namespace velmaris::shell::gtk
