#include "shell/gtk/file_chooser.h"

#include <gdk/x11/gdkx.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/portal.h"
#include "shell/i18n.h"

namespace velmaris::shell::gtk {

namespace {

constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// One page's request for files, from the dialog's opening to the answer.
struct Pick {
  GObjectPtr<WebKitFileChooserRequest> request;
  GObjectPtr<GtkWindow> window;
  GObjectPtr<GDBusConnection> bus;
  guint subscription = 0;

  ~Pick() {
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
  }
  bool multiple() const { return webkit_file_chooser_request_get_select_multiple(request.get()); }
  const char* title() const { return multiple() ? _("Open Files") : _("Open File"); }
  // The page's `accept` as a filter, or nullptr when it accepts anything.
  GtkFileFilter* accepted() const {
    GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request.get());
    if (filter != nullptr) gtk_file_filter_set_name(filter, _("Accepted Files"));
    return filter;
  }
  // Hands `paths` to the page; none is a cancel.
  void answer(const std::vector<std::string>& paths) {
    if (paths.empty()) {
      webkit_file_chooser_request_cancel(request.get());
      return;
    }
    std::vector<const char*> list;
    for (const std::string& p : paths) list.push_back(p.c_str());
    if (!multiple()) list.resize(1);
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(request.get(), list.data());
  }
};

// GTK's own dialog, where the desktop offers no portal.
void choose_with_gtk(Pick* pick) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      pick->title(), pick->window.get(), GTK_FILE_CHOOSER_ACTION_OPEN, _("_Open"), _("_Cancel"));
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, pick->multiple());
  if (GtkFileFilter* accepted = pick->accepted()) {
    gtk_file_chooser_add_filter(files, accepted);
    GObjectPtr<GtkFileFilter> all(gtk_file_filter_new());
    gtk_file_filter_set_name(all.get(), _("All Files"));
    gtk_file_filter_add_pattern(all.get(), "*");
    gtk_file_chooser_add_filter(files, all.get());
    gtk_file_chooser_set_filter(files, accepted);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     std::unique_ptr<Pick> pick(static_cast<Pick*>(data));
                     std::vector<std::string> paths;
                     // The dialog is ours (it is no widget): it goes with this.
                     const GObjectPtr<GtkNativeDialog> owned = adopt(dialog);
                     if (response == GTK_RESPONSE_ACCEPT) {
                       const GObjectPtr<GListModel> chosen =
                           adopt(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog)));
                       for (guint i = 0; i < g_list_model_get_n_items(chosen.get()); ++i) {
                         GObjectPtr<GFile> file(G_FILE(g_list_model_get_item(chosen.get(), i)));
                         GCharPtr path(g_file_get_path(file.get()));
                         if (path) paths.emplace_back(path.get());
                       }
                     }
                     pick->answer(paths);
                   }),
                   pick);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void on_portal_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
  std::unique_ptr<Pick> pick(static_cast<Pick*>(data));
  std::vector<std::string> paths;
  guint32 response = 2;
  GVariant* results = nullptr;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    const GVariantPtr held = adopt(results);
    const char** uris = nullptr;
    if (response == 0 && g_variant_lookup(results, "uris", "^a&s", &uris)) {
      const GCharPtr list(reinterpret_cast<gchar*>(uris));  // the strings are the variant's
      for (const char** uri = uris; *uri != nullptr; ++uri) {
        // Only local files reach the page.
        GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
        if (path) paths.emplace_back(path.get());
      }
    }
  }
  pick->answer(paths);
}

void on_portal_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pick = static_cast<Pick*>(data);
  GError* error = nullptr;
  // The answer comes as the request's Response.
  const GVariantPtr reply =
      adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
  if (!reply) {
    // No portal, or one without a file chooser: GTK's own dialog.
    GErrorPtr owned(error);
    g_dbus_connection_signal_unsubscribe(pick->bus.get(), std::exchange(pick->subscription, 0));
    choose_with_gtk(pick);
  }
}

std::string parent_identifier(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return "";
  char id[32];
  std::snprintf(id, sizeof id, "x11:%lx", gdk_x11_surface_get_xid(surface));
  return id;
}

// The portal's dialog; falls back to GTK's own when the portal does not answer.
void choose(Pick* pick) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return choose_with_gtk(pick);
  pick->bus.reset(bus);
  // The request object's path is known beforehand: subscribe first, so that
  // no answer comes before we listen.
  static guint serial = 0;
  const std::string token = "velmaris" + std::to_string(++serial);
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (char& c : sender) c = c == '.' ? '_' : c;
  const std::string handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;
  pick->subscription = g_dbus_connection_signal_subscribe(
      bus, kPortalName, kRequest, "Response", handle.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_portal_response, pick, nullptr);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(pick->multiple()));
  if (GtkFileFilter* accepted = pick->accepted()) {
    const GVariantPtr filter = retain(gtk_file_filter_to_gvariant(accepted));
    GVariantBuilder filters;
    g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
    g_variant_builder_add_value(&filters, filter.get());
    g_variant_builder_add_value(&filters, g_variant_new_parsed("('All Files', [(uint32 0, '*')])"));
    g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
    g_variant_builder_add(&options, "{sv}", "current_filter", filter.get());
  }
  const std::string parent = parent_identifier(pick->window.get());
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kFileChooser, "OpenFile",
                         g_variant_new("(ssa{sv})", parent.c_str(), pick->title(), &options),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
                         on_portal_reply, pick);
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer window) {
  auto* pick = new Pick;
  pick->request = retain(request);
  pick->window = retain(static_cast<GtkWindow*>(window));
  choose(pick);
  return TRUE;
}

}  // namespace

void attach_file_chooser(WebKitWebView* view, GtkWindow* window) {
  g_signal_connect_object(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), window,
                          GConnectFlags{});
}

}  // namespace velmaris::shell::gtk
