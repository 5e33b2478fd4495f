// The GTK 4 / WebKitGTK 6.0 window backend: the session, the embedded-content
// scheme, the toolkit's start and the module's entry point. Windows are in
// shell_window.cpp, downloads in downloads.cpp.
#include "shell/gtk/backend.h"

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
#include "shell/context.h"
#include "shell/gtk/engine_restart.h"
#include "shell/gtk/languages.h"
#include "shell/gtk/shell_window.h"
#include "shell/gtk/wayland_display.h"
#include "shell/i18n.h"
#include "shell/paths.h"
#include "shell/zoom.h"
#include "support/url.h"

extern "C" GResource* velmaris_icons_get_resource(void);

namespace velmaris::shell::gtk {

namespace {

constexpr const char* kIconResourcePath = "/app/velmaris/desktop/icons/hicolor";

// The latest start of the work deferred past the first page's load.
constexpr guint kDeferredLimitSeconds = 3;

// The overlaid window buttons and the primary menu: a rounded translucent
// strip over the page's top-right corner, readable on light and dark pages
// alike.
constexpr const char* kOverlayCss =
    ".velmaris-overlay { margin: 6px; padding: 2px; border-radius: 9px; }\n"
    ".velmaris-overlay button { min-width: 22px; min-height: 22px; }\n"
    // The find bar: a card in the window's own colours, light or dark.
    ".velmaris-find { margin: 0 6px; padding: 4px; border-radius: 9px;"
    " background-color: @window_bg_color; color: @window_fg_color;"
    " border: 1px solid @borders; box-shadow: 0 1px 4px alpha(black, 0.25); }\n"
    // A page window's own background lies wholly under its web view, which
    // paints one of its own (the desktop's light or dark colour until the
    // page has painted): drawn as well, it cost a fill of the whole window
    // on every frame, nearly half of what a frame costs in software.
    "window.velmaris-page { background: none; }\n"
    // Without a compositor GTK frames the window with a solid border, which
    // has no purpose on a window that fills the screen: the page gets it all.
    "window.solid-csd.fullscreen, window.solid-csd.maximized {"
    " padding: 0; border-width: 0; box-shadow: none; }\n";

}  // namespace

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

gboolean GtkBackend::on_deferred_timeout(gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  backend->deferred_timeout_ = 0;
  backend->start_deferred();
  return G_SOURCE_REMOVE;
}

void GtkBackend::start_deferred() {
  if (std::exchange(deferred_started_, true)) return;
  if (deferred_timeout_ != 0) g_source_remove(std::exchange(deferred_timeout_, 0));
  // After what the window has to draw now.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        enable_spell_checking(webkit_web_context_get_default());
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

Result<std::shared_ptr<WindowImpl>> GtkBackend::create_window(WindowSpec spec) {
  auto window = std::make_shared<ShellWindow>(*this, std::move(spec));
  if (auto r = window->create(); !r) return make_error(r.error());
  return std::shared_ptr<WindowImpl>(window);
}

GAppLaunchContext* GtkBackend::new_launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  return G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
}

void GtkBackend::shutdown() {
  // Quitting leaves the windows open: they keep their state now.
  for (const std::string& label : rt_.window_labels()) {
    if (auto window = std::static_pointer_cast<ShellWindow>(rt_.window(label)))
      window->keep_state();
  }
  // Nothing partial stays behind: running downloads end with the process.
  if (downloads_) downloads_->cancel_all(std::chrono::seconds(1));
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
  // Programs started for the user get the user's own values, not these
  // (shell/child_environment.h).
  g_setenv("GSK_RENDERER", "cairo", FALSE);
  if (auto settled = settle_wayland_display(ctx.identifier); !settled)
    return make_error(settled.error());
  // GDK also loads a GL driver (EGL, then GLX) when it opens an X display,
  // only to pick a visual for GL rendering; with the cairo renderer nothing
  // draws with GL, so skip that unless the user chose another renderer or
  // debug flags of their own. The engine would then find GL missing when it
  // chooses how to show its frames, and say so on standard error at every
  // start: tell it first that its GL-based display path is off, which is
  // where that check would have led it.
  if (g_strcmp0(g_getenv("GSK_RENDERER"), "cairo") == 0 && g_getenv("GDK_DEBUG") == nullptr) {
    g_setenv("GDK_DEBUG", "gl-disable", TRUE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  }
  // Website data that persists between runs: the signed-in user's cookies
  // among it, so only the user may enter its folders.
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + ctx.identifier;
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + ctx.identifier;
  for (const std::string& dir : {data_dir, cache_dir}) {
    if (auto made = make_private_dir(dir); !made)
      std::fprintf(stderr, "%s: %s\n", ctx.product_name.c_str(), made.error().c_str());
  }
  // WebKit offers no mode for the files its network process writes there
  // (cookies, storage, cache), and it starts that process again by itself
  // whenever the last one ended (a crash, the system's memory killer):
  // each of its starts must see umask 077, so the window's process keeps
  // it for its whole life. Programs that the app starts for the user (a
  // browser, a file manager) and the process started again in place get
  // the user's own again, as the process started with it (StartEnvironment).
  ::umask(077);
  restart_in_place_on_engine_abort(std::filesystem::path(data_dir) / "engine-restarts",
                                   rt_.start_environment().umask());
  session_.reset(webkit_network_session_new(data_dir.c_str(), cache_dir.c_str()));
  webkit_network_session_set_tls_errors_policy(session_.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
  WebKitCookieManager* cookies = webkit_network_session_get_cookie_manager(session_.get());
  const std::string cookie_file = data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  const DesktopSession& desktop = rt_.desktop_session();
  notifications_ = std::make_unique<Notifications>(desktop.application, ctx.identifier);
  downloads_ = std::make_unique<Downloads>(session_.get(), *notifications_, desktop.bus,
                                           ctx.identifier + ".desktop");
  // Start WebKit's network process now, resolving the web origin's host,
  // so that it comes up while GTK initialises and the window is built: the
  // first load is issued on a warm network process.
  if (auto origin = url::Url::parse(ctx.web_origin); origin && origin->host()) {
    webkit_network_session_prefetch_dns(session_.get(), std::string(*origin->host()).c_str());
  }

  // Our words in the user's language: the catalogs are found before GTK
  // sets the locale up.
  i18n::bind_catalogs();
  // Named before GTK starts: the display connection and the accessibility
  // root (the identifier is the app's name there, the product name its
  // description) take them from the start.
  g_set_prgname(ctx.identifier.c_str());
  g_set_application_name(ctx.product_name.c_str());
  if (!gtk_init_check()) {
    return make_error(
        "cannot open the display (neither DISPLAY nor WAYLAND_DISPLAY names a usable one)");
  }
  // Dialogs and the strip read right to left when our words do (GTK goes
  // by its own catalog, which may lack the language).
  if (i18n::right_to_left()) gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  menu_ = standard_menu(ctx.product_name);
  zoom_file_ = zoom_file(data_dir);
  state_dir_ = std::filesystem::path(g_get_user_state_dir()) / ctx.identifier;
  permissions_ = std::make_unique<Permissions>(ctx.web_origin);
  // The desktop's light or dark preference, through the session bus that
  // the single-instance guard already holds.
  if (desktop.bus != nullptr) appearance_.follow(desktop.bus);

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
  use_desktop_languages(context);
  permissions_->grant_notifications(context);
  // Spell checking loads the dictionaries of the user's languages at once,
  // on this thread: tens of milliseconds that would stand between the
  // display and the first page's web process. No page types before it has
  // loaded, so it comes on after that (start_deferred).
  deferred_timeout_ = g_timeout_add_seconds(kDeferredLimitSeconds, on_deferred_timeout, this);

  bridge_ = std::make_unique<PageBridge>(rt_);
  return {};
}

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
