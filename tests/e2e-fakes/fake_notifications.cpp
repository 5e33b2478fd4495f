// A notification service as the desktop offers it on the session bus, for
// tests: owns org.freedesktop.Notifications, answers Notify,
// CloseNotification, GetCapabilities and GetServerInformation, and appends
// one JSON line per notification to a log file:
//
//   {"app_name": "...", "summary": "...", "body": "...", "desktop_entry": "..."|null}
//
//   e2e_fake_notifications LOG READY
//
// READY is created once the name is owned. Runs until terminated; exits with
// status 1 when the name cannot be owned.
#include <gio/gio.h>

#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

struct State {
  std::string log;
  std::string ready;
  GMainLoop* loop = nullptr;
  int status = 0;
  guint32 next_id = 1;
};

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  const std::string name = method;
  if (name == "GetCapabilities") {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "e2e-notifications", "tests", "1", "1.2"));
  } else if (name == "CloseNotification") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    const char *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    g_autoptr(GVariantIter) actions = nullptr;
    g_autoptr(GVariant) hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &replaces, &icon, &summary, &body, &actions,
                  &hints, &timeout);
    const char* entry = nullptr;
    nlohmann::json line = {{"app_name", app_name}, {"summary", summary}, {"body", body}};
    line["desktop_entry"] = g_variant_lookup(hints, "desktop-entry", "&s", &entry) ? nlohmann::json(entry)
                                                                                    : nlohmann::json(nullptr);
    {
      std::ofstream out(state->log, std::ios::app);
      out << line.dump() << "\n";
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", replaces != 0 ? replaces : state->next_id++));
  }
}

void on_bus(GDBusConnection* bus, const char*, gpointer data) {
  auto* state = static_cast<State*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusNodeInfo) info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  if (!info || !g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                                  &vtable, state, nullptr, &error)) {
    std::cerr << "e2e_fake_notifications: " << (error ? error->message : "no interface") << "\n";
    state->status = 1;
    g_main_loop_quit(state->loop);
  }
}

void on_name(GDBusConnection*, const char*, gpointer data) {
  std::ofstream(static_cast<State*>(data)->ready) << "ready\n";
}

void on_name_lost(GDBusConnection*, const char*, gpointer data) {
  auto* state = static_cast<State*>(data);
  std::cerr << "e2e_fake_notifications: cannot own org.freedesktop.Notifications\n";
  state->status = 1;
  g_main_loop_quit(state->loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: e2e_fake_notifications LOG READY\n";
    return 2;
  }
  State state{argv[1], argv[2], g_main_loop_new(nullptr, FALSE)};
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                               on_bus, on_name, on_name_lost, &state, nullptr);
  g_main_loop_run(state.loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(state.loop);
  return state.status;
}
