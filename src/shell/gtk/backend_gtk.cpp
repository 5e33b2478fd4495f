// The GTK 4 / WebKitGTK 6.0 window backend (the module libvelmaris-gtk.so).
//
// One persistent WebKit network session for the whole application (website
// data in $XDG_DATA_HOME/<identifier>, cache in $XDG_CACHE_HOME/<identifier>,
// so sign-ins survive restarts; TLS errors fail the load). Each window is a
// plain GtkWindow holding one WebKitWebView; the embedded-content scheme is
// served from BuildContext::assets; downloads are handled in downloads_gtk.cpp.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "shell/assets.h"
#include "shell/backend.h"
#include "shell/context.h"
#include "shell/gtk/bridge_hooks.h"
#include "shell/gtk/activation.h"
#include "shell/gtk/appearance.h"
#include "shell/gtk/context_menu.h"
#include "shell/gtk/downloads_gtk.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_menu.h"
#include "shell/gtk/notifications.h"
#include "shell/gtk/permissions.h"
#include "shell/gtk/primary_menu.h"
#include "shell/gtk/recovery.h"
#include "shell/gtk/shortcuts_window.h"
#include "shell/gtk/spelling.h"
#include "shell/gtk/user_script.h"
#include "shell/gtk/wayland_display.h"
#include "shell/gtk/x11_center.h"
#include "shell/gtk/zoom_gtk.h"
#include "shell/menu.h"
#include "shell/paths.h"
#include "shell/runtime.h"
#include "shell/zoom.h"
#include "support/url.h"

extern "C" GResource* velmaris_icons_get_resource(void);

namespace velmaris::shell::gtk {

namespace {

constexpr const char* kIconResourcePath = "/app/velmaris/desktop/icons/hicolor";

// The overlaid window buttons and the primary menu: a rounded translucent
// strip over the page's top-right corner, readable on light and dark pages
// alike.
constexpr const char* kOverlayCss =
    ".velmaris-overlay { margin: 6px; padding: 2px; border-radius: 9px; }\n"
    ".velmaris-overlay button { min-width: 22px; min-height: 22px; }\n"
    // Without a compositor GTK frames the window with a solid border, which
    // has no purpose on a window that fills the screen: the page gets it all.
    "window.solid-csd.fullscreen, window.solid-csd.maximized {"
    " padding: 0; border-width: 0; box-shadow: none; }\n";

class GtkBackend;

class ShellWindow final : public WindowImpl, public std::enable_shared_from_this<ShellWindow> {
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
    recovery_.reset();
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(std::exchange(view_, nullptr));
  }
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void center_on_x11();

  GtkBackend& backend_;
  WindowSpec spec_;
  ::GtkWindow* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
  WebKitWebView* view_ = nullptr;  // owned by the window
  bool centered_ = false;
  bool last_navigation_gesture_ = false;  // whether the last navigation (not a redirect) followed a user action
  std::unique_ptr<PageRecovery> recovery_;  // failed loads and crashed engine processes
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Runtime& rt) : rt_(rt) {}
  Result<void> start();
  Result<std::shared_ptr<WindowImpl>> create_window(WindowSpec spec) override;
  void shutdown() override {
    // Nothing partial stays behind: running downloads end with the process.
    if (downloads_) downloads_->cancel_all(std::chrono::seconds(1));
  }

  Runtime& runtime() const { return rt_; }
  PageBridge& bridge() const { return *bridge_; }
  WebKitNetworkSession* session() const { return session_.get(); }
  WebKitWebContext* web_context() const { return webkit_web_context_get_default(); }
  const MenuBar& menu() const { return menu_; }
  const std::filesystem::path& zoom_level_file() const { return zoom_file_; }
  Notifications& notifications() { return *notifications_; }
  Permissions& permissions() { return *permissions_; }

 private:
  static void serve_local(WebKitURISchemeRequest* request, gpointer self);

  Runtime& rt_;
  GObjectPtr<WebKitNetworkSession> session_;
  std::unique_ptr<Downloads> downloads_;
  GObjectPtr<GtkCssProvider> css_;
  std::unique_ptr<PageBridge> bridge_;
  MenuBar menu_;
  std::filesystem::path zoom_file_;
  Appearance appearance_;
  std::unique_ptr<Notifications> notifications_;
  std::unique_ptr<Permissions> permissions_;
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
      // A redirect continues the navigation decided just before it and
      // keeps its user gesture.
      const bool redirect = webkit_navigation_action_is_redirect(action) != FALSE;
      const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE ||
                           (redirect && self->last_navigation_gesture_);
      if (!redirect) self->last_navigation_gesture_ = gesture;
      if (allow_navigation(self->spec_.on_navigation, uri, gesture)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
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

void ShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // Start-up (toolkit, theme, engine, the first frames) leaves much of the
  // heap free but resident; give it back once, when the first page has
  // loaded and the window has had a moment to paint it.
  static bool scheduled = false;
  if (event != WEBKIT_LOAD_FINISHED || std::exchange(scheduled, true)) return;
  g_timeout_add_seconds_full(G_PRIORITY_LOW, 1, [](gpointer) -> gboolean {
    malloc_trim(0);
    return G_SOURCE_REMOVE;
  }, nullptr, nullptr);
}


void ShellWindow::build_overlay_title_bar(GtkWidget* content) {
  // A titlebar widget that is never shown: the window keeps its client-side
  // frame (and so its resize borders) but draws no header bar.
  GtkWidget* titlebar = gtk_label_new(nullptr);
  gtk_widget_set_visible(titlebar, FALSE);
  gtk_window_set_titlebar(window_, titlebar);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), content);
  // The primary menu sits left of the window buttons, in the same strip.
  GtkWidget* strip = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_append(GTK_BOX(strip), primary_menu_button(backend_.menu()));
  GtkWidget* controls = gtk_window_controls_new(GTK_PACK_END);
  gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(controls), ":minimize,maximize,close");
  gtk_box_append(GTK_BOX(strip), controls);
  gtk_widget_add_css_class(strip, "osd");
  gtk_widget_add_css_class(strip, "velmaris-overlay");
  gtk_widget_set_halign(strip, GTK_ALIGN_END);
  gtk_widget_set_valign(strip, GTK_ALIGN_START);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), strip);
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
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  double x = 0, y = 0;
  gdk_surface_get_device_position(surface, pointer, &x, &y, &mask);
  // Only while the primary button is held: a move started after the
  // release leaves the window manager in move mode until the next click.
  if ((mask & GDK_BUTTON1_MASK) == 0) return make_error("the primary button is not held");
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
    case MenuAction::ZoomIn:
    case MenuAction::ZoomOut:
    case MenuAction::ResetZoom:
      if (view_ != nullptr) change_zoom(view_, action, backend_.zoom_level_file());
      break;
    case MenuAction::KeyboardShortcuts: show_shortcuts_window(window_, backend_.menu()); break;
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
  // Camera, microphone and screen sharing, each behind the permission table.
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", backend_.session(), "web-context",
                                       backend_.web_context(), "user-content-manager", ucm.get(), "settings",
                                       settings.get(), nullptr));
  g_object_ref_sink(view_);
  set_download_handler(view_, spec_.on_download);

  // The page bridge's global scripts come first, then the window's own, in
  // the order they were added.
  backend_.bridge().install(*this, view_, ucm.get());
  for (const std::string& script : spec_.initialization_scripts) add_document_start_script(ucm.get(), script);
  // Recovery first: it holds back some answers before the policy sees them.
  recovery_ = std::make_unique<PageRecovery>(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  install_context_menu_filter(view_);
  apply_stored_zoom(view_, backend_.zoom_level_file());
  backend_.notifications().attach(view_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      (void)self->unminimize();
      (void)self->set_focus();
    }
  });
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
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

  install_menu_shortcuts(window_, backend_.menu(), [weak = weak_from_this()](MenuAction action) {
    if (auto self = weak.lock()) self->run_menu_action(action);
  });
  install_scroll_zoom(window_, view_, backend_.zoom_level_file());
  backend_.permissions().attach(view_, window_, spec_.ask_permissions);
  install_reload_keys(window_, [weak = weak_from_this()] {
    if (auto self = weak.lock(); self && self->recovery_) self->recovery_->reload();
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
  // GDK also loads a GL driver (EGL, then GLX) when it opens an X display,
  // only to pick a visual for GL rendering; with the cairo renderer nothing
  // draws with GL, so skip that unless the user chose another renderer or
  // debug flags of their own.
  if (g_strcmp0(g_getenv("GSK_RENDERER"), "cairo") == 0) g_setenv("GDK_DEBUG", "gl-disable", FALSE);
  // Website data that persists between runs: the signed-in user's cookies
  // among it, so only the user may enter its folders.
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + ctx.identifier;
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + ctx.identifier;
  for (const std::string& dir : {data_dir, cache_dir}) {
    if (auto made = make_private_dir(dir); !made) std::fprintf(stderr, "%s: %s\n", ctx.product_name.c_str(), made.error().c_str());
  }
  // WebKit offers no mode for the files its network process writes there
  // (cookies, storage, cache): that process is started below with umask
  // 077 and keeps it for its life. The umask is restored afterwards, so
  // downloads and the like still get the user's own.
  const mode_t user_umask = ::umask(077);
  session_.reset(webkit_network_session_new(data_dir.c_str(), cache_dir.c_str()));
  webkit_network_session_set_tls_errors_policy(session_.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
  WebKitCookieManager* cookies = webkit_network_session_get_cookie_manager(session_.get());
  const std::string cookie_file = data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  downloads_ = std::make_unique<Downloads>(session_.get(), ctx.identifier + ".desktop");
  // Start WebKit's network process now, resolving the web origin's host,
  // so that it comes up while GTK initialises and the window is built: the
  // first load is issued on a warm network process.
  if (auto origin = url::Url::parse(ctx.web_origin); origin && origin->host()) {
    webkit_network_session_prefetch_dns(session_.get(), std::string(*origin->host()).c_str());
  }
  ::umask(user_umask);

  if (!gtk_init_check()) {
    return make_error("cannot open the display (neither DISPLAY nor WAYLAND_DISPLAY names a usable one)");
  }
  g_set_prgname(ctx.identifier.c_str());
  g_set_application_name(ctx.product_name.c_str());
  menu_ = standard_menu(ctx.product_name);
  zoom_file_ = zoom_file(data_dir);
  notifications_ = std::make_unique<Notifications>(ctx.identifier);
  permissions_ = std::make_unique<Permissions>(ctx.web_origin);
  // The desktop's light or dark preference, through the session bus that
  // the single-instance guard already holds.
  if (GApplication* app = g_application_get_default(); app != nullptr && g_application_get_is_registered(app)) {
    appearance_.follow(g_application_get_dbus_connection(app));
  }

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
  enable_spell_checking(context);
  Notifications::allow_origin(context, ctx.web_origin);

  bridge_ = std::make_unique<PageBridge>(rt_);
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
