// A notification service as the desktop offers it on the session bus, for
// tests: owns org.freedesktop.Notifications, answers Notify,
// CloseNotification, GetCapabilities and GetServerInformation, and appends
// one JSON line per call to a log file:
//
//   {"method": "Notify", "id": 1, "app_name": "...", "app_icon": "...",
//    "summary": "...", "body": "...", "actions": [...], "desktop_entry": "..."}
//   {"method": "CloseNotification", "id": 1}
//
// A test plays the user through the extra interface test.NotificationUser on
// /test: Invoke(u id, s action) emits ActionInvoked(id, action) as a click
// on the notification does ("default" for the notification itself).
//
//   e2e_fake_notifications LOG READY
//
// READY is created once the name is owned. Runs until terminated; exits with
// status 1 when the name cannot be owned.
#include <gio/gio.h>

#include "stand_in.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Stands in for the desktop's notification service, with one callback serving both the
// application's calls and the test's. Notify and CloseNotification append a line to the log, while
// the capability and server queries just return fixed answers. Invoke sends out the signal a click
// would cause, so a test first learns an id from the log or the reply and then passes it to
// Invoke. The log path and the id counter live in a State that main owns and the callback receives
// as its data pointer.
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// The argument types here have to agree with the format strings in on_call, both for reading
// parameters and for building replies. The order of the two interfaces matters too: main refers to
// them by the numbers 0 and 1.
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
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="test.NotificationUser">
    <method name="Invoke"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

struct State {
  std::string log;
  // Starts at 1 because a replaces value of 0 means a new notification, so 0 would not work as an
  // id.
  guint32 next_id = 1;
};

// Opens and closes the file on each call, so the line is written out before the caller goes on to
// reply.
void append(const State& state, const nlohmann::json& line) {
  std::ofstream out(state.log, std::ios::app);
  out << line.dump() << "\n";
}

// Picks the branch by method name alone, without looking at path or interface, so names must stay
// distinct across both interfaces. Each branch has to answer the invocation exactly once, since
// answering gives up its reference.
void on_call(GDBusConnection* bus, const char*, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (std::strcmp(method, "Notify") == 0) {
    const char *app_name = nullptr, *app_icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    // The iterator and the hints are owned here and freed on leaving the branch. The strings read
    // with "&s" are borrowed from the message and must not be freed.
    g_autoptr(GVariantIter) actions = nullptr;
    g_autoptr(GVariant) hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &replaces, &app_icon, &summary,
                  &body, &actions, &hints, &timeout);
    nlohmann::json action_list = nlohmann::json::array();
    const char* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) action_list.push_back(action);
    // Stays null when the hint is absent or is not a string, and is then logged as an empty
    // string.
    const char* entry = nullptr;
    g_variant_lookup(hints, "desktop-entry", "&s", &entry);
    // A replacement keeps its id and does not advance the counter. Two new notifications get 1 and
    // 2; replacing 1 returns 1 again, and the next new one gets 3. The given id is not checked
    // against those handed out.
    const guint32 id = replaces != 0 ? replaces : state->next_id++;
    // Logged before the reply, so a caller that has its id can already find the line.
    append(*state, {{"method", "Notify"},
                    {"id", id},
                    {"app_name", app_name},
                    {"app_icon", app_icon},
                    {"summary", summary},
                    {"body", body},
                    {"actions", action_list},
                    {"desktop_entry", entry != nullptr ? entry : ""}});
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (std::strcmp(method, "CloseNotification") == 0) {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    append(*state, {{"method", "CloseNotification"}, {"id", id}});
    // Broadcast for whatever id was given, and sent ahead of the method's reply.
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "NotificationClosed",
                                  g_variant_new("(uu)", id, 3u), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "GetCapabilities") == 0) {
    // The "^as" format reads the array up to its null, so the final nullptr has to stay.
    const char* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "stand-in", "tests", "1", "1.2"));
  } else if (std::strcmp(method, "Invoke") == 0) {
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // Sent from the notification path and interface, although the call came in on /test, because
    // that is where an application listens for clicks.
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "ActionInvoked",
                                  g_variant_new("(us)", id, action), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no %s", method);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: e2e_fake_notifications LOG READY\n";
    return 2;
  }
  // Lives on main's stack and is handed over by address, so it has to outlast run_stand_in, which
  // uses it for the callbacks.
  State state{argv[1]};
  return velmaris::e2e::run_stand_in({"e2e_fake_notifications",
                                      "org.freedesktop.Notifications",
                                      kIntrospection,
                                      {{kPath, 0}, {"/test", 1}},
                                      on_call,
                                      nullptr,
                                      &state},
                                     argv[2]);
}
