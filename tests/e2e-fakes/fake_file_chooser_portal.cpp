// The desktop portal's file chooser as desktops offer it on the session bus,
// for tests: owns org.freedesktop.portal.Desktop (taking it over from a
// settings-only stand-in that allows it) and answers
// org.freedesktop.portal.FileChooser OpenFile as a user would: picks FILEs
// (only the first unless the caller asked for several), or cancels when none
// is given. The answer is the request's Response signal, a moment after the
// call returns the request's handle. Settings reads find no setting.
//
//   e2e_fake_file_chooser_portal READY LOG [FILE...]
//
// Every OpenFile call is logged to LOG as one JSON line: {"parent", "title",
// "handle", "multiple", "modal", "filters": [[name, [[kind, pattern]...]]...],
// "current_filter": name or null}. READY is created once the name is owned.
#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "portal_settings.h"
#include "stand_in.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using velmaris::e2e::kPortalPath;

const std::string kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>)" + std::string(velmaris::e2e::kSettingsInterfaceXml) +
                                   "\n</node>";

struct State {
  std::string log;
  std::vector<std::string> files;
};

struct Answer {
  GDBusConnection* bus;
  std::string caller, handle;
  GVariant* parameters;  // (ua{sv})
};

nlohmann::json filter_json(GVariant* filter) {
  const char* name = nullptr;
  GVariantIter* rules = nullptr;
  g_variant_get(filter, "(&sa(us))", &name, &rules);
  nlohmann::json out = nlohmann::json::array({name, nlohmann::json::array()});
  guint32 kind = 0;
  const char* pattern = nullptr;
  while (g_variant_iter_loop(rules, "(u&s)", &kind, &pattern)) out[1].push_back({kind, pattern});
  g_variant_iter_free(rules);
  return out;
}

void on_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (velmaris::e2e::answer_settings_call(method, parameters, invocation, {})) return;
  if (std::strcmp(method, "OpenFile") != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no %s", method);
    return;
  }
  const char *parent = nullptr, *title = nullptr;
  GVariant* options = nullptr;
  g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
  const char* token = "t";
  g_variant_lookup(options, "handle_token", "&s", &token);
  gboolean multiple = FALSE, modal = FALSE;
  g_variant_lookup(options, "multiple", "b", &multiple);
  g_variant_lookup(options, "modal", "b", &modal);
  nlohmann::json entry{{"parent", parent},
                       {"title", title},
                       {"multiple", multiple != FALSE},
                       {"modal", modal != FALSE},
                       {"filters", nlohmann::json::array()},
                       {"current_filter", nullptr}};
  if (GVariant* filters = g_variant_lookup_value(options, "filters", G_VARIANT_TYPE("a(sa(us))"))) {
    for (gsize i = 0; i < g_variant_n_children(filters); ++i) {
      GVariant* f = g_variant_get_child_value(filters, i);
      entry["filters"].push_back(filter_json(f));
      g_variant_unref(f);
    }
    g_variant_unref(filters);
  }
  if (GVariant* current =
          g_variant_lookup_value(options, "current_filter", G_VARIANT_TYPE("(sa(us))"))) {
    entry["current_filter"] = filter_json(current)[0];
    g_variant_unref(current);
  }
  g_variant_unref(options);

  std::string caller = sender + 1;
  for (char& c : caller) c = c == '.' ? '_' : c;
  const std::string handle = std::string(kPortalPath) + "/request/" + caller + "/" + token;
  entry["handle"] = handle;
  std::ofstream(state->log, std::ios::app) << entry.dump() << "\n";

  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
  for (std::size_t i = 0; i < state->files.size() && (multiple || i == 0); ++i) {
    gchar* uri = g_filename_to_uri(state->files[i].c_str(), nullptr, nullptr);
    if (uri != nullptr) g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
  }
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&uris));
  const guint32 response = state->files.empty() ? 1u : 0u;  // 1: the user cancelled
  auto* answer = new Answer{bus, sender, handle,
                            g_variant_ref_sink(g_variant_new("(ua{sv})", response, &results))};
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
  // The user takes a moment to choose.
  g_timeout_add(
      300,
      [](gpointer p) -> gboolean {
        auto* a = static_cast<Answer*>(p);
        g_dbus_connection_emit_signal(a->bus, a->caller.c_str(), a->handle.c_str(),
                                      "org.freedesktop.portal.Request", "Response", a->parameters,
                                      nullptr);
        g_variant_unref(a->parameters);
        delete a;
        return G_SOURCE_REMOVE;
      },
      answer);
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GError**, gpointer) {
  return g_variant_new_uint32(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: e2e_fake_file_chooser_portal READY LOG [FILE...]\n";
    return 2;
  }
  State state{argv[2], std::vector<std::string>(argv + 3, argv + argc)};
  velmaris::e2e::StandIn stand_in{"e2e_fake_file_chooser_portal",
                                  velmaris::e2e::kPortalName,
                                  kIntrospection,
                                  {{kPortalPath, 0}, {kPortalPath, 1}},
                                  on_call,
                                  on_get_property,
                                  &state};
  stand_in.owner_flags = G_BUS_NAME_OWNER_FLAGS_REPLACE;
  return velmaris::e2e::run_stand_in(stand_in, argv[1]);
}
