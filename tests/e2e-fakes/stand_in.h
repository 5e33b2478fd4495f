// What every stand-in desktop service does alike: own its name on the
// session bus, register its objects (described by one introspection XML),
// create the READY file once the name is owned, and run until terminated.
#pragma once

#include <gio/gio.h>

#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace velmaris::e2e {

struct StandInObject {
  const char* path;
  int interface_index;  // into the introspection's interfaces
};

struct StandIn {
  const char* program;   // for messages
  const char* bus_name;  // the name owned
  std::string introspection;
  std::vector<StandInObject> objects;
  GDBusInterfaceMethodCallFunc on_call = nullptr;
  GDBusInterfaceGetPropertyFunc on_get_property = nullptr;
  gpointer data = nullptr;  // handed to the callbacks
  // G_BUS_NAME_OWNER_FLAGS_REPLACE takes the name from an owner that allows it.
  GBusNameOwnerFlags owner_flags = G_BUS_NAME_OWNER_FLAGS_NONE;
};

// Runs `stand_in` until terminated; returns the process's exit status (1 when
// the name cannot be owned or an object cannot be registered).
inline int run_stand_in(const StandIn& stand_in, std::string ready) {
  struct Run {
    const StandIn& s;
    std::string ready;
    GMainLoop* loop;
    GDBusInterfaceVTable vtable;
    int status = 0;
    void fail(const std::string& why) {
      std::cerr << s.program << ": " << why << "\n";
      status = 1;
      g_main_loop_quit(loop);
    }
  } run{stand_in, std::move(ready), g_main_loop_new(nullptr, FALSE),
        GDBusInterfaceVTable{stand_in.on_call, stand_in.on_get_property, nullptr, {}}};
  auto on_bus = [](GDBusConnection* bus, const char*, gpointer p) {
    auto* r = static_cast<Run*>(p);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusNodeInfo) info =
        g_dbus_node_info_new_for_xml(r->s.introspection.c_str(), &error);
    if (!info) return r->fail(error->message);
    for (const StandInObject& o : r->s.objects) {
      if (!g_dbus_connection_register_object(bus, o.path, info->interfaces[o.interface_index],
                                             &r->vtable, r->s.data, nullptr, &error)) {
        return r->fail(error->message);
      }
    }
  };
  auto on_name = [](GDBusConnection*, const char*, gpointer p) {
    std::ofstream(static_cast<Run*>(p)->ready) << "ready\n";
  };
  auto on_lost = [](GDBusConnection*, const char*, gpointer p) {
    auto* r = static_cast<Run*>(p);
    r->fail(std::string("cannot own ") + r->s.bus_name);
  };
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, stand_in.bus_name, stand_in.owner_flags, on_bus,
                               on_name, on_lost, &run, nullptr);
  g_main_loop_run(run.loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(run.loop);
  return run.status;
}

}  // namespace velmaris::e2e
