#include "shell/gtk/appearance.h"

#include <gtk/gtk.h>

#include <cstring>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/portal.h"

namespace velmaris::shell::gtk {

namespace {

constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
constexpr guint32 kPreferDark = 1;

constexpr const char* kPreferDarkSetting = "gtk-application-prefer-dark-theme";

// The window colours of the toolkit's default theme, light and dark.
constexpr GdkRGBA kLightBackground{1.0F, 1.0F, 1.0F, 1.0F};
constexpr GdkRGBA kDarkBackground{0x24 / 255.0F, 0x24 / 255.0F, 0x24 / 255.0F, 1.0F};

void paint_behind(WebKitWebView* view, GtkSettings* settings) {
  gboolean dark = FALSE;
  g_object_get(settings, kPreferDarkSetting, &dark, nullptr);
  webkit_web_view_set_background_color(view, dark ? &kDarkBackground : &kLightBackground);
}

}  // namespace

Appearance::~Appearance() {
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (bus_ != nullptr) {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
}

void Appearance::follow(GDBusConnection* bus) {
  if (bus == nullptr || bus_ != nullptr) return;
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  cancellable_ = g_cancellable_new();
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortalName, kSettings, "SettingChanged", kPortalPath, kNamespace,
      G_DBUS_SIGNAL_FLAGS_NONE, on_changed, this, nullptr);
  // The portal may not be running: no auto-start wait, no error shown.
  g_dbus_connection_call(bus_, kPortalName, kPortalPath, kSettings, "Read",
                         g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_, on_read, this);
}

void Appearance::on_read(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    GErrorPtr owned(error);  // cancelled, or no portal: nothing to follow
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  static_cast<Appearance*>(self)->apply(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void Appearance::on_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (std::strcmp(ns, kNamespace) == 0 && std::strcmp(key, kKey) == 0)
    static_cast<Appearance*>(self)->apply(value);
  g_variant_unref(value);
}

void Appearance::apply(GVariant* value) {
  // Older portals wrap the value in one more variant.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    const gboolean dark = g_variant_get_uint32(inner) == kPreferDark;
    if (GtkSettings* settings = gtk_settings_get_default()) {
      g_object_set(settings, kPreferDarkSetting, dark, nullptr);
    }
  }
  g_variant_unref(inner);
}

void follow_preference_behind(WebKitWebView* view) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  paint_behind(view, settings);
  // Disconnected when the view goes.
  g_signal_connect_object(settings, "notify::gtk-application-prefer-dark-theme",
                          G_CALLBACK(+[](GtkSettings* changed, GParamSpec*, gpointer view) {
                            paint_behind(WEBKIT_WEB_VIEW(view), changed);
                          }),
                          view, G_CONNECT_DEFAULT);
}

}  // namespace velmaris::shell::gtk
