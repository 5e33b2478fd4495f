// The GTK 4 / WebKitGTK 6.0 window backend (the module libvelmaris-gtk.so).
//
// One persistent WebKit network session for the whole application (website
// data in $XDG_DATA_HOME/<identifier>, cache in $XDG_CACHE_HOME/<identifier>,
// so sign-ins survive restarts; TLS errors fail the load). Each window is a
// plain GtkWindow holding one WebKitWebView; the embedded-content scheme is
// served from BuildContext::assets; downloads are written to a private
// temporary file and moved into place without replacing anything.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "shell/assets.h"
#include "shell/backend.h"
#include "shell/context.h"
#include "shell/gtk/bridge_hooks.h"
#include "shell/download_file.h"
#include "shell/gtk/activation.h"
#include "shell/gtk/gtk_menu.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/wayland_display.h"
#include "shell/gtk/x11_center.h"
#include "shell/paths.h"
#include "shell/runtime.h"
#include "support/url.h"

extern "C" GResource* velmaris_icons_get_resource(void);

namespace velmaris::shell::gtk {

namespace {

constexpr const char* kIconResourcePath = "/app/velmaris/desktop/icons/hicolor";
constexpr const char* kWindowKey = "velmaris-window";

// The overlaid window buttons: a rounded translucent strip over the page's
// top-right corner, readable on light and dark pages alike.
constexpr const char* kOverlayCss =
    "windowcontrols.velmaris-overlay { margin: 6px; padding: 2px; border-radius: 9px; }\n"
    "windowcontrols.velmaris-overlay button { min-width: 22px; min-height: 22px; }\n"
    // Without a compositor GTK frames the window with a solid border, which
    // has no purpose on a window that fills the screen: the page gets it all.
    "window.solid-csd.fullscreen, window.solid-csd.maximized {"
    " padding: 0; border-width: 0; box-shadow: none; }\n";

class GtkBackend;

class ShellWindow final : public WindowImpl, public WebView, public std::enable_shared_from_this<ShellWindow> {
 public:
  ShellWindow(GtkBackend& backend, WindowSpec spec) : backend_(backend), spec_(std::move(spec)) {}
  ~ShellWindow() override { release_view(); }

  Result<void> create();

  // WindowImpl
  std::string label() const override { return spec_.label; }
  bool alive() const override { return window_ != nullptr; }
  Result<void> unminimize() override {
    if (!alive()) return closed();
    gtk_window_unminimize(window_);
    return {};
  }
  Result<void> show() override {
    if (!alive()) return closed();
    gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
    return {};
  }
  Result<void> set_focus() override;
  Result<void> close() override {
    if (!alive()) return closed();
    gtk_window_close(window_);
    return {};
  }
  Result<void> start_dragging() override;
  Result<void> toggle_maximize() override {
    if (!alive()) return closed();
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    return {};
  }
  Result<void> toggle_fullscreen() override {
    if (!alive()) return closed();
    if (gtk_window_is_fullscreen(window_)) {
      gtk_window_unfullscreen(window_);
    } else {
      gtk_window_fullscreen(window_);
    }
    return {};
  }
  Result<void> minimize() override {
    if (!alive()) return closed();
    gtk_window_minimize(window_);
    return {};
  }
  Result<void> evaluate_script(std::string script) override {
    if (!alive() || view_ == nullptr) return closed();
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
  }
  std::string url() const override {
    if (view_ == nullptr) return {};
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
  }
  WebView& web_view() override { return *this; }

  // WebView
  AppHandle app_handle() const override;

  // The menu's actions on this window.
  void run_menu_action(MenuAction action);

  const WindowSpec& spec() const { return spec_; }
  WebKitWebView* view() const { return view_; }

 private:
  static Error closed() { return make_error("the window is closed"); }
  void build_overlay_title_bar(GtkWidget* content);
  void apply_inner_size();
  static void on_realize(GtkWidget* widget, gpointer self);
  static void on_map(GtkWidget* widget, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  void release_view() {
    if (view_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(std::exchange(view_, nullptr));
  }
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  void center_on_x11();

  GtkBackend& backend_;
  WindowSpec spec_;
  ::GtkWindow* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
  WebKitWebView* view_ = nullptr;  // owned by the window
  bool centered_ = false;
  gint64 last_recovery_us_ = 0;  // monotonic time of the last reload after a crash
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Runtime& rt) : rt_(rt) {}
  Result<void> start();
  Result<std::shared_ptr<WindowImpl>> create_window(WindowSpec spec) override;

  Runtime& runtime() const { return rt_; }
  WebKitNetworkSession* session() const { return session_.get(); }
  WebKitWebContext* web_context() const { return webkit_web_context_get_default(); }

 private:
  static void serve_local(WebKitURISchemeRequest* request, gpointer self);
  static void on_download_started(WebKitNetworkSession* session, WebKitDownload* download, gpointer self);

  Runtime& rt_;
  GObjectPtr<WebKitNetworkSession> session_;
  GObjectPtr<GtkCssProvider> css_;
};

Result<void> ShellWindow::set_focus() {
  if (!alive()) return closed();
  // A later launch's token first: without it a compositor that prevents
  // focus stealing leaves the window behind the launcher's.
  hand_activation_token(window_, backend_.runtime().take_activation_token());
  gtk_window_present(window_);
  if (view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

// ---- The embedded-content scheme ----

void GtkBackend::serve_local(WebKitURISchemeRequest* request, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(backend->rt_.context().assets, path != nullptr ? path : "");
  if (!served) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto body = std::make_unique<std::string>(std::move(served->body));
  const std::size_t size = body->size();
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body.get()));
  body.release();
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- Downloads ----

// Per-download state, owned by the WebKitDownload (freed with it).
struct DownloadState {
  std::shared_ptr<ShellWindow> window;  // keeps the handler alive after the window closes
  std::optional<url::Url> url;
  std::optional<PendingDownload> file;  // the temporary file and the final path
  bool reported = false;
};

void report_finished(DownloadState& st, std::optional<std::filesystem::path> path, bool success) {
  if (st.reported) return;
  st.reported = true;
  if (!st.window || !st.url || !st.window->spec().on_download) return;
  DownloadEvent ev = DownloadFinished{*st.url, std::move(path), success};
  (void)st.window->spec().on_download(*st.window, ev);
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto& st = *static_cast<DownloadState*>(data);
  // Propose the suggested name in the downloads folder. A suggested name that
  // is not a plain file name is not proposed: the proposal then ends in a
  // separator (no last component), and the handler names the file itself.
  std::filesystem::path proposed;
  if (auto dir = download_dir(); dir) proposed = *dir;
  const std::string name = suggested != nullptr ? suggested : "";
  proposed /= is_plain_file_name(name) ? std::filesystem::path(name) : std::filesystem::path();

  std::filesystem::path destination = proposed;
  if (st.window && st.url && st.window->spec().on_download) {
    DownloadEvent ev = DownloadRequested{*st.url, proposed};
    if (!st.window->spec().on_download(*st.window, ev)) {
      st.reported = true;  // refused: no finished event for the handler
      webkit_download_cancel(download);
      return TRUE;
    }
    destination = std::get<DownloadRequested>(ev).destination;
  }
  auto pending = PendingDownload::begin(destination);
  if (!pending) {
    webkit_download_cancel(download);
    return TRUE;
  }
  st.file = std::move(*pending);
  // The temporary file exists (created exclusively); WebKit writes into it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, st.file->temp_path().c_str());
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  auto& st = *static_cast<DownloadState*>(data);
  if (st.file) st.file->discard();
  report_finished(st, std::nullopt, false);
}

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

void on_download_finished(WebKitDownload* download, gpointer data) {
  // Also emitted after "failed": the state then is already reported.
  auto& st = *static_cast<DownloadState*>(data);
  if (st.reported) return;
  if (!st.file || cut_short(download)) {
    if (st.file) st.file->discard();
    report_finished(st, std::nullopt, false);
    return;
  }
  auto placed = st.file->commit();
  if (!placed) {
    report_finished(st, std::nullopt, false);
    return;
  }
  report_finished(st, st.file->final_path(), true);
}

void GtkBackend::on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  auto* st = new DownloadState();
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    if (auto* holder = static_cast<std::weak_ptr<ShellWindow>*>(g_object_get_data(G_OBJECT(view), kWindowKey))) {
      st->window = holder->lock();
    }
  }
  if (WebKitURIRequest* request = webkit_download_get_request(download)) {
    if (const char* uri = webkit_uri_request_get_uri(request)) {
      if (auto parsed = url::Url::parse(uri); parsed) st->url = std::move(*parsed);
    }
  }
  g_object_set_data_full(G_OBJECT(download), "velmaris-download", st, [](gpointer p) {
    auto* state = static_cast<DownloadState*>(p);
    if (state->file) state->file->discard();
    delete state;
  });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), st);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), st);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), st);
}

// ---- Navigation ----

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (headers == nullptr) return false;
  char* disposition = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  bool attachment = disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
      if (uri != nullptr && self->spec_.on_navigation) {
        // An address our parser cannot read is left to WebKit.
        if (auto parsed = url::Url::parse(uri); parsed && !self->spec_.on_navigation(*parsed)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The application opens no second window: window.open and links that
      // target a new window do nothing here.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // What the web view cannot show, or what the server marks as an
      // attachment, is saved as a browser would.
      if (!webkit_response_policy_decision_is_mime_type_supported(resp) ||
          is_attachment(webkit_response_policy_decision_get_response(resp))) {
        webkit_policy_decision_download(decision);
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// ---- Windows ----

void ShellWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // A crashed page would leave the window blank: load it again, unless it
  // crashed again right after the last recovery (no reload loop).
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const gint64 now = g_get_monotonic_time();
  if (self->last_recovery_us_ != 0 && now - self->last_recovery_us_ < 10 * G_USEC_PER_SEC) return;
  self->last_recovery_us_ = now;
  webkit_web_view_reload(view);
}

AppHandle ShellWindow::app_handle() const { return backend_.runtime().handle(); }

void ShellWindow::build_overlay_title_bar(GtkWidget* content) {
  // A titlebar widget that is never shown: the window keeps its client-side
  // frame (and so its resize borders) but draws no header bar.
  GtkWidget* titlebar = gtk_label_new(nullptr);
  gtk_widget_set_visible(titlebar, FALSE);
  gtk_window_set_titlebar(window_, titlebar);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), content);
  GtkWidget* controls = gtk_window_controls_new(GTK_PACK_END);
  gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(controls), ":minimize,maximize,close");
  gtk_widget_add_css_class(controls, "osd");
  gtk_widget_add_css_class(controls, "velmaris-overlay");
  gtk_widget_set_halign(controls, GTK_ALIGN_END);
  gtk_widget_set_valign(controls, GTK_ALIGN_START);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), controls);
  gtk_window_set_child(window_, overlay);
}

// The extra width and height the window's own frame takes around its
// content (client-side border and padding), in logical pixels.
GtkBorder frame_of(GtkWidget* window) {
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  GtkBorder border{}, padding{};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_style_context_get_border(style, &border);
  gtk_style_context_get_padding(style, &padding);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return GtkBorder{static_cast<gint16>(border.left + padding.left), static_cast<gint16>(border.right + padding.right),
                   static_cast<gint16>(border.top + padding.top),
                   static_cast<gint16>(border.bottom + padding.bottom)};
}

void ShellWindow::apply_inner_size() {
  if (!spec_.inner_size) return;
  // The inner size is what the page gets. GTK's default size includes the
  // client-side frame that it draws inside the window (without a compositor
  // there is no shadow, only border and padding), so add it.
  GtkBorder frame = frame_of(GTK_WIDGET(window_));
  gtk_window_set_default_size(window_, spec_.inner_size->width + frame.left + frame.right,
                              spec_.inner_size->height + frame.top + frame.bottom);
}

void ShellWindow::center_on_x11() {
  int width = 0, height = 0;
  gtk_window_get_default_size(window_, &width, &height);
  center_toplevel_x11(GTK_WIDGET(window_), width, height);
}

void ShellWindow::on_realize(GtkWidget*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (self->spec_.center) self->center_on_x11();
}

void ShellWindow::on_map(GtkWidget*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // GTK rewrites the size hints when it presents the window: set the
  // position again once, now that the window is on screen.
  if (self->spec_.center && !self->centered_) {
    self->centered_ = true;
    self->center_on_x11();
  }
}

void ShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  auto keep = self->shared_from_this();
  self->release_view();
  self->window_ = nullptr;
  self->backend_.runtime().window_destroyed(self->spec_.label);
}

Result<void> ShellWindow::start_dragging() {
  if (!alive()) return closed();
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return make_error("the window is not on screen");
  GdkSeat* seat = gdk_display_get_default_seat(gdk_surface_get_display(surface));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return make_error("no pointer device");
  double x = 0, y = 0;
  gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr);
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), pointer, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  return {};
}

void ShellWindow::run_menu_action(MenuAction action) {
  if (!alive()) return;
  switch (action) {
    case MenuAction::About: show_about_dialog(window_, backend_.runtime().context()); break;
    case MenuAction::Quit: backend_.runtime().quit(0); break;
    case MenuAction::CloseWindow: gtk_window_close(window_); break;
    case MenuAction::Fullscreen: (void)toggle_fullscreen(); break;
    case MenuAction::Minimize: gtk_window_minimize(window_); break;
    case MenuAction::Zoom: (void)toggle_maximize(); break;
    case MenuAction::Hide: gtk_window_minimize(window_); break;
    case MenuAction::HideOthers:
    case MenuAction::Services: break;  // nothing comparable on this desktop
    case MenuAction::Undo:
    case MenuAction::Redo:
    case MenuAction::Cut:
    case MenuAction::Copy:
    case MenuAction::Paste:
    case MenuAction::SelectAll:
      if (view_ != nullptr) webkit_web_view_execute_editing_command(view_, editing_command(action));
      break;
  }
}

Result<void> ShellWindow::create() {
  Runtime& rt = backend_.runtime();
  const BuildContext& ctx = rt.context();

  // The web view first, and its load issued as early as possible.
  GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  if (spec_.user_agent) webkit_settings_set_user_agent(settings.get(), spec_.user_agent->c_str());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // Rendering without GPU compositing: under a software rasterizer (no GPU
  // driver, as on virtual machines) the accelerated path costs memory and
  // start-up time for no gain on a page of this kind.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", backend_.session(), "web-context",
                                       backend_.web_context(), "user-content-manager", ucm.get(), "settings",
                                       settings.get(), nullptr));
  g_object_ref_sink(view_);
  auto holder = new std::weak_ptr<ShellWindow>(weak_from_this());
  g_object_set_data_full(G_OBJECT(view_), kWindowKey, holder,
                         [](gpointer p) { delete static_cast<std::weak_ptr<ShellWindow>*>(p); });

  // The page bridge's global scripts come first, then the window's own, in
  // the order they were added.
#ifdef VELMARIS_HAVE_BRIDGE_GTK
  bridge_install(rt, *this, view_, ucm.get());
#else
  for (const std::string& script : ctx.global_scripts) {
    GUserScriptPtr s(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm.get(), s.get());
  }
#endif
  for (const std::string& script : spec_.initialization_scripts) {
    GUserScriptPtr s(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm.get(), s.get());
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  webkit_web_view_load_uri(view_, spec_.url.href().c_str());

  // Then the window around it.
  window_ = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window_, spec_.title.c_str());
  GtkWidget* content = GTK_WIDGET(view_);
  gtk_widget_set_hexpand(content, TRUE);
  gtk_widget_set_vexpand(content, TRUE);
  if (spec_.min_inner_size) {
    // The window refuses to become smaller than its content's minimum.
    gtk_widget_set_size_request(content, spec_.min_inner_size->width, spec_.min_inner_size->height);
  }
  if (spec_.title_bar_style == TitleBarStyle::Overlay) {
    build_overlay_title_bar(content);
  } else {
    if (spec_.hidden_title) {
      // The usual title bar, without the title text.
      GtkWidget* header = gtk_header_bar_new();
      gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), gtk_label_new(nullptr));
      gtk_window_set_titlebar(window_, header);
    }
    gtk_window_set_child(window_, content);
  }
  // view_ keeps its own reference until the window is destroyed: GTK disposes
  // a window's children before its "destroy" handlers run.

  install_menu_shortcuts(window_, [weak = weak_from_this()](MenuAction action) {
    if (auto self = weak.lock()) self->run_menu_action(action);
  });

  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect_after(window_, "map", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  // Realize first so that the frame's style (composited or not) is known
  // when the default size is computed.
  gtk_widget_realize(GTK_WIDGET(window_));
  apply_inner_size();
  gtk_window_present(window_);
  gtk_widget_grab_focus(content);
  (void)ctx;
  return {};
}

Result<std::shared_ptr<WindowImpl>> GtkBackend::create_window(WindowSpec spec) {
  auto window = std::make_shared<ShellWindow>(*this, std::move(spec));
  if (auto r = window->create(); !r) return make_error(r.error());
  return std::shared_ptr<WindowImpl>(window);
}

Result<void> GtkBackend::start() {
  const BuildContext& ctx = rt_.context();
  // GTK's renderer: cairo unless the user chose one. The window's only
  // content is the web view, which renders in software itself (see
  // ShellWindow::create: hardware acceleration is off), so GTK's GL renderer
  // has nothing to accelerate; on machines without a GPU driver (software
  // GL) it cost about 110 MiB of PSS and a slower first paint in our start-up
  // measurements.
  // GTK offers no call for this choice, only its environment variable, which
  // must be set before GTK initialises. FALSE: a value already set wins.
  g_setenv("GSK_RENDERER", "cairo", FALSE);
  if (auto settled = settle_wayland_display(ctx.identifier); !settled) return make_error(settled.error());
  // Website data that persists between runs.
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + ctx.identifier;
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + ctx.identifier;
  session_.reset(webkit_network_session_new(data_dir.c_str(), cache_dir.c_str()));
  webkit_network_session_set_tls_errors_policy(session_.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
  WebKitCookieManager* cookies = webkit_network_session_get_cookie_manager(session_.get());
  const std::string cookie_file = data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_signal_connect(session_.get(), "download-started", G_CALLBACK(on_download_started), this);
  // Start WebKit's network process now, resolving the web origin's host,
  // so that it comes up while GTK initialises and the window is built: the
  // first load is issued on a warm network process.
  if (auto origin = url::Url::parse(ctx.web_origin); origin && origin->host()) {
    webkit_network_session_prefetch_dns(session_.get(), std::string(*origin->host()).c_str());
  }

  if (!gtk_init_check()) {
    return make_error("cannot open the display (neither DISPLAY nor WAYLAND_DISPLAY names a usable one)");
  }
  g_set_prgname(ctx.identifier.c_str());
  g_set_application_name(ctx.product_name.c_str());

  // The window icon is compiled in: an icon theme folder in our resources.
  g_resources_register(velmaris_icons_get_resource());
  if (GdkDisplay* display = gdk_display_get_default()) {
    gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display), kIconResourcePath);
    css_.reset(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css_.get(), kOverlayCss, -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(css_.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_window_set_default_icon_name(ctx.identifier.c_str());

  // The embedded-content scheme: our own pages, secure and CORS-enabled like
  // https, never the deep-link scheme.
  WebKitWebContext* context = webkit_web_context_get_default();
  const std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_local, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

#ifdef VELMARIS_HAVE_BRIDGE_GTK
  bridge_attach(rt_);
#endif
  return {};
}

}  // namespace

}  // namespace velmaris::shell::gtk

extern "C" __attribute__((visibility("default"))) velmaris::shell::Backend* velmaris_backend_create(
    velmaris::shell::Runtime* runtime, std::string* error) {
  auto backend = std::make_unique<velmaris::shell::gtk::GtkBackend>(*runtime);
  if (auto r = backend->start(); !r) {
    if (error != nullptr) *error = r.error();
    return nullptr;
  }
  return backend.release();
}
