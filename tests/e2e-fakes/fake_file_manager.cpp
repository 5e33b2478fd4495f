// A file manager as the desktop offers it on the session bus, for tests:
// owns org.freedesktop.FileManager1, answers ShowItems, ShowFolders and
// ShowItemProperties, and appends one JSON line per call to a log file:
//
//   {"method": "ShowItems", "uris": [...], "paths": [...], "startup_id": "..."}
//
// ("paths" holds the local path of each file: URI, or null.)
//
//   e2e_fake_file_manager LOG READY [DELAY_MS]
//
// READY is created once the name is owned. With DELAY_MS, every call is
// logged when it arrives (with "received_ms", the wall clock in ms since the
// epoch) and answered DELAY_MS later, as a file manager that is slow to
// start would. Runs until terminated; exits with
// status 1 when the name cannot be owned.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "stand_in.h"

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

struct State {
  std::string log;
  guint delay_ms = 0;
};

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  g_autoptr(GVariantIter) iter = nullptr;
  const char* startup_id = nullptr;
  g_variant_get(parameters, "(as&s)", &iter, &startup_id);
  nlohmann::json uris = nlohmann::json::array();
  nlohmann::json paths = nlohmann::json::array();
  const char* uri = nullptr;
  while (g_variant_iter_next(iter, "&s", &uri)) {
    uris.push_back(uri);
    g_autofree char* path = g_filename_from_uri(uri, nullptr, nullptr);
    paths.push_back(path ? nlohmann::json(path) : nlohmann::json(nullptr));
  }
  nlohmann::json line = {
      {"method", method}, {"uris", uris}, {"paths", paths}, {"startup_id", startup_id}};
  line["received_ms"] = static_cast<double>(g_get_real_time()) / 1000.0;
  {
    std::ofstream out(state->log, std::ios::app);
    out << line.dump() << "\n";
  }
  if (state->delay_ms == 0) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_object_ref(invocation);
  g_timeout_add(
      state->delay_ms,
      [](gpointer call) {
        auto* pending = static_cast<GDBusMethodInvocation*>(call);
        g_dbus_method_invocation_return_value(pending, nullptr);  // takes the reference
        return G_SOURCE_REMOVE;
      },
      invocation);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: e2e_fake_file_manager LOG READY [DELAY_MS]\n";
    return 2;
  }
  State state{argv[1], argc == 4 ? static_cast<guint>(std::strtoul(argv[3], nullptr, 10)) : 0u};
  return velmaris::e2e::run_stand_in({.program = "e2e_fake_file_manager",
                                      .bus_name = "org.freedesktop.FileManager1",
                                      .introspection = kIntrospection,
                                      .objects = {{"/org/freedesktop/FileManager1", 0}},
                                      .on_call = on_call,
                                      .data = &state},
                                     argv[2]);
}
