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

#include "portal_settings.h"
#include "stand_in.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using velmaris::e2e::kPortalPath;

constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

const std::string kIntrospection =
    std::string("<node>") + velmaris::e2e::kSettingsInterfaceXml + R"(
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
  if (velmaris::e2e::answer_settings_call(method, parameters, invocation,
                                          {{kNamespace, kKey, state->color_scheme}})) {
    return;
  }
  if (std::strcmp(method, "SetColorScheme") == 0) {
    g_variant_get(parameters, "(u)", &state->color_scheme);
    g_dbus_connection_emit_signal(
        bus, nullptr, kPortalPath, velmaris::e2e::kSettingsInterface, "SettingChanged",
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
                                      velmaris::e2e::kPortalName,
                                      kIntrospection,
                                      {{kPortalPath, 0}, {"/test", 1}},
                                      on_call,
                                      on_get_property,
                                      &state},
                                     argv[1]);
}
