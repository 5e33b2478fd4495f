// The user's side on the test's Wayland compositor, where no input device
// exists: keys typed through the compositor's remote-desktop interface (on
// the compositor's own bus), and another client that takes the focus.
//
//   e2e_wayland_client <compositor bus address> keyboard
//     plugs a keyboard in (the compositor makes the device at the first key
//     event), prints "ready" and keeps it plugged in until it is terminated;
//   e2e_wayland_client <compositor bus address> settings-portal
//     stands in for the desktop's settings portal on the session bus
//     (DBUS_SESSION_BUS_ADDRESS: the test's bus), where the toolkit reads
//     its settings on Wayland: it has none to give. Prints "ready" once it
//     owns the portal's name;
//   e2e_wayland_client <compositor bus address> keys <keysym in hex>...
//     presses the keys in order and releases them in reverse order, for
//     whichever window has the focus;
//   e2e_wayland_client <compositor bus address> holder
//     opens a window, which takes the focus from the app, and mints an
//     activation token as a launcher does when the user starts something
//     from it. A compositor that prevents focus stealing honours a token
//     only when it was asked for right after an input event of the focused
//     client, so the holder first types a key into its own window, then asks
//     for a token with that event's serial and prints "token <token>" on
//     standard output. It prints "focused" whenever its window becomes the
//     active one and runs until it is terminated.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../e2e-fakes/portal_settings.h"

namespace {

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
constexpr guint kShiftKeysym = 0xffe1;

struct Holder {
  GDBusConnection* bus = nullptr;
  std::string session;
  GtkWindow* window = nullptr;
  bool minted = false;
};

[[noreturn]] void die(const std::string& what, GError* error) {
  std::fprintf(stderr, "focus holder: %s: %s\n", what.c_str(),
               error != nullptr ? error->message : "failed");
  std::exit(1);
}

void call(Holder& h, const char* path, const char* interface, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(h.bus, kService, path, interface, method, args, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) die(method, error);
  g_variant_unref(reply);
}

void start_remote_desktop(Holder& h, const char* address) {
  GError* error = nullptr;
  h.bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (h.bus == nullptr) die("compositor bus", error);
  GVariant* reply = g_dbus_connection_call_sync(
      h.bus, kService, "/org/gnome/Mutter/RemoteDesktop", kService, "CreateSession", nullptr,
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) die("CreateSession", error);
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  h.session = path;
  g_variant_unref(reply);
  call(h, h.session.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr);
}

void press_key(Holder& h, guint keysym, bool pressed) {
  call(h, h.session.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym",
       g_variant_new("(ub)", keysym, pressed ? TRUE : FALSE));
}

// GLib before 2.82 refuses a null app info, so a stand-in describes the
// launch.
void mint_token(Holder& h) {
  if (h.minted) return;
  h.minted = true;
  GdkAppLaunchContext* context =
      gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(h.window)));
  GError* error = nullptr;
  GAppInfo* info =
      g_app_info_create_from_commandline("true", "launched", G_APP_INFO_CREATE_NONE, &error);
  if (info == nullptr) die("app info", error);
  char* token =
      g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context), info, nullptr);
  if (token == nullptr) die("no activation token", nullptr);
  std::printf("token %s\n", token);
  std::fflush(stdout);
  g_free(token);
  g_object_unref(info);
  g_object_unref(context);
}

gboolean on_key_released(GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer data) {
  mint_token(*static_cast<Holder*>(data));
  return FALSE;
}

void on_active(GObject* window, GParamSpec*, gpointer data) {
  auto& h = *static_cast<Holder*>(data);
  if (!gtk_window_is_active(GTK_WINDOW(window))) return;
  std::printf("focused\n");
  std::fflush(stdout);
  if (!h.minted) {
    press_key(h, kShiftKeysym, true);
    press_key(h, kShiftKeysym, false);
  }
}

// The portal's settings, none of them set.
const std::string kPortalXml =
    std::string("<node>") + velmaris::e2e::kSettingsInterfaceXml + "\n</node>";

void portal_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  velmaris::e2e::answer_settings_call(method, parameters, invocation, {});
}

GVariant* portal_property(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GError**, gpointer) {
  return g_variant_new_uint32(1);
}

void serve_settings_portal() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) die("session bus", error);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml.c_str(), &error);
  if (node == nullptr) die("portal interface", error);
  static const GDBusInterfaceVTable vtable{portal_call, portal_property, nullptr, {}};
  if (g_dbus_connection_register_object(bus, velmaris::e2e::kPortalPath, node->interfaces[0],
                                        &vtable, nullptr, nullptr, &error) == 0)
    die("portal object", error);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      // A test's own portal stand-in may take the name over.
      g_variant_new("(su)", velmaris::e2e::kPortalName, 5u /* ALLOW_REPLACEMENT|DO_NOT_QUEUE */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) die("portal name", error);
  g_variant_unref(reply);
  std::printf("ready\n");
  std::fflush(stdout);
  while (true) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[2] : "";
  if (mode != "holder" && mode != "keys" && mode != "keyboard" && mode != "settings-portal") {
    std::fprintf(stderr,
                 "usage: e2e_wayland_client <compositor bus address> keyboard | settings-portal | "
                 "holder | keys "
                 "<keysym>...\n");
    return 2;
  }
  if (mode == "settings-portal") serve_settings_portal();
  Holder h;
  start_remote_desktop(h, argv[1]);
  if (mode == "keyboard") {
    press_key(h, kShiftKeysym, true);
    press_key(h, kShiftKeysym, false);
    std::printf("ready\n");
    std::fflush(stdout);
    while (true) g_main_context_iteration(nullptr, TRUE);
  }
  if (mode == "keys") {
    std::vector<guint> keys;
    for (int i = 3; i < argc; ++i)
      keys.push_back(static_cast<guint>(std::stoul(argv[i], nullptr, 16)));
    for (guint key : keys) press_key(h, key, true);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) press_key(h, *it, false);
    return 0;
  }
  gtk_init();
  h.window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(h.window, "Focus holder");
  gtk_window_set_default_size(h.window, 400, 300);
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-released", G_CALLBACK(on_key_released), &h);
  gtk_widget_add_controller(GTK_WIDGET(h.window), keys);
  g_signal_connect(h.window, "notify::is-active", G_CALLBACK(on_active), &h);
  gtk_window_present(h.window);
  while (true) g_main_context_iteration(nullptr, TRUE);
}
