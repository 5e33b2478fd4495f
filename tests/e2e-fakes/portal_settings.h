// The desktop portal's Settings interface as the stand-ins that own the
// portal's name offer it: its description, and the answers to Read and
// ReadAll for the settings a stand-in has (none, or the colour scheme).
#pragma once

#include <gio/gio.h>

#include <cstring>
#include <string>
#include <vector>

namespace velmaris::e2e {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";

// The interface element, for a stand-in's introspection XML.
inline constexpr const char* kSettingsInterfaceXml = R"(
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>)";

struct PortalSetting {
  std::string ns, key;
  guint32 value;
};

// Answers a Settings call for `settings` and returns true, or returns false
// for a method of another interface. A setting not among them is the
// portal's NotFound error; ReadAll gives them all, whatever it asked for.
inline bool answer_settings_call(const char* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation,
                                 const std::vector<PortalSetting>& settings) {
  if (std::strcmp(method, "Read") == 0) {
    const char *ns = nullptr, *key = nullptr;
    g_variant_get(parameters, "(&s&s)", &ns, &key);
    for (const PortalSetting& s : settings) {
      if (s.ns != ns || s.key != key) continue;
      // Read wraps the value in a second variant, as the portal does.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(s.value))));
      return true;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "Requested setting not found");
    return true;
  }
  if (std::strcmp(method, "ReadAll") == 0) {
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
    for (const PortalSetting& s : settings) {
      GVariantBuilder one;
      g_variant_builder_init(&one, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&one, "{sv}", s.key.c_str(), g_variant_new_uint32(s.value));
      g_variant_builder_add(&all, "{sa{sv}}", s.ns.c_str(), &one);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &all));
    return true;
  }
  return false;
}

}  // namespace velmaris::e2e
