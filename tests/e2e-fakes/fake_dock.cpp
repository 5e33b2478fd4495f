// A dock as the desktop offers it, for tests: listens on the session bus for
// the com.canonical.Unity.LauncherEntry "Update" signal that applications
// send to draw a count and a progress bar on their icon, and appends one
// JSON line per signal to a log file:
//
//   {"app_uri": "application://...", "count": 2, "count-visible": true,
//    "progress": 0.5, "progress-visible": true}
//
// (a property the signal does not carry is absent).
//
//   e2e_fake_dock LOG READY
//
// READY is created once the subscription is in place. Runs until terminated.
#include <gio/gio.h>

#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

void on_update(GDBusConnection*, const char*, const char*, const char*, const char*,
               GVariant* parameters, gpointer data) {
  const auto* log = static_cast<const std::string*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
  const char* app_uri = nullptr;
  g_autoptr(GVariant) properties = nullptr;
  g_variant_get(parameters, "(&s@a{sv})", &app_uri, &properties);
  nlohmann::json line = {{"app_uri", app_uri}};
  gint64 count = 0;
  gboolean flag = FALSE;
  double progress = 0;
  if (g_variant_lookup(properties, "count", "x", &count)) line["count"] = count;
  if (g_variant_lookup(properties, "count-visible", "b", &flag))
    line["count-visible"] = flag != FALSE;
  if (g_variant_lookup(properties, "progress", "d", &progress)) line["progress"] = progress;
  if (g_variant_lookup(properties, "progress-visible", "b", &flag))
    line["progress-visible"] = flag != FALSE;
  std::ofstream out(*log, std::ios::app);
  out << line.dump() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: e2e_fake_dock LOG READY\n";
    return 2;
  }
  std::string log = argv[1];
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::cerr << "e2e_fake_dock: " << error->message << "\n";
    return 1;
  }
  g_dbus_connection_signal_subscribe(bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update",
                                     nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_update, &log,
                                     nullptr);
  // A round trip to the bus: the subscription's match rule is in place.
  g_autoptr(GVariant) id = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  std::ofstream(argv[2]) << "ready\n";
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
