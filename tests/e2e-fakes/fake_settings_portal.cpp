// The desktop portal's settings as GNOME and KDE offer them on the session
// bus, for tests: owns org.freedesktop.portal.Desktop and answers
// org.freedesktop.portal.Settings Read and ReadAll for the one setting
// org.freedesktop.appearance color-scheme (0 no preference, 1 dark, 2 light).
// A test plays the user through test.Appearance on /test:
// SetColorScheme(u) changes the setting and emits SettingChanged.
//
//   e2e_fake_settings_portal READY [COLOR_SCHEME]
//
// READY is created once the name is owned. Runs until terminated; exits with
// status 1 when the name cannot be owned.
#include <gio/gio.h>

#include "stand_in.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="test.Appearance">
    <method name="SetColorScheme"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

struct State {
  guint32 color_scheme = 0;
};

void on_call(GDBusConnection* bus, const char*, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (std::strcmp(method, "Read") == 0) {
    const char *ns = nullptr, *key = nullptr;
    g_variant_get(parameters, "(&s&s)", &ns, &key);
    if (std::strcmp(ns, kNamespace) != 0 || std::strcmp(key, kKey) != 0) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
      return;
    }
    // Read wraps the value in a second variant, as the portal does.
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(state->color_scheme))));
  } else if (std::strcmp(method, "ReadAll") == 0) {
    GVariantBuilder all, appearance;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
    g_variant_builder_init(&appearance, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&appearance, "{sv}", kKey, g_variant_new_uint32(state->color_scheme));
    g_variant_builder_add(&all, "{sa{sv}}", kNamespace, &appearance);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &all));
  } else if (std::strcmp(method, "SetColorScheme") == 0) {
    g_variant_get(parameters, "(u)", &state->color_scheme);
    g_dbus_connection_emit_signal(
        bus, nullptr, kPath, "org.freedesktop.portal.Settings", "SettingChanged",
        g_variant_new("(ssv)", kNamespace, kKey, g_variant_new_uint32(state->color_scheme)),
        nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no %s", method);
  }
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GError**, gpointer) {
  return g_variant_new_uint32(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: e2e_fake_settings_portal READY [COLOR_SCHEME]\n";
    return 2;
  }
  State state{argc == 3 ? static_cast<guint32>(std::strtoul(argv[2], nullptr, 10)) : 0u};
  return velmaris::e2e::run_stand_in({"e2e_fake_settings_portal",
                                      "org.freedesktop.portal.Desktop",
                                      kIntrospection,
                                      {{kPath, 0}, {"/test", 1}},
                                      on_call,
                                      on_get_property,
                                      &state},
                                     argv[1]);
}
