/*
 * Carries the desktop's colour preference from the settings portal into GTK's dark-theme setting,
 * and from there into the background of web views. follow subscribes to changes and asks for the
 * current value; on_read and on_changed unpack the two kinds of message and both end in apply,
 * which writes the setting. Views are not known to Appearance: follow_preference_behind ties each
 * one to the setting's notify signal.
 */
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

// Both callbacks hold a bare pointer to this object. A cancelled read still calls on_read later,
// but with no reply, so it returns before it uses that pointer.
Appearance::~Appearance() {
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  if (bus_ && subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void Appearance::follow(GDBusConnection* bus) {
  // Only the first call with a bus takes effect; a null bus leaves a later call free to start.
  if (bus == nullptr || bus_) return;
  bus_ = retain(bus);
  cancellable_ = adopt(g_cancellable_new());
  // Subscribed before the read is sent, so that a change made while the reply is on its way is not
  // missed. The kNamespace match is on the signal's first argument; the key is checked in
  // on_changed.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kPortalName, kSettings, "SettingChanged", kPortalPath, kNamespace,
      G_DBUS_SIGNAL_FLAGS_NONE, on_changed, this, nullptr);
  // The portal may not be running: no auto-start wait, no error shown.
  g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kSettings, "Read",
                         g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_.get(), on_read, this);
}

void Appearance::on_read(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  const GVariantPtr reply =
      adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
  if (!reply) {
    GErrorPtr owned(error);  // cancelled, or no portal: nothing to follow
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  static_cast<Appearance*>(self)->apply(adopt(value).get());
}

void Appearance::on_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  // ns and key point into parameters and are not freed; value is a new reference, which held
  // releases.
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  const GVariantPtr held = adopt(value);
  if (std::strcmp(ns, kNamespace) == 0 && std::strcmp(key, kKey) == 0)
    static_cast<Appearance*>(self)->apply(held.get());
}

void Appearance::apply(GVariant* value) {
  // Older portals wrap the value in one more variant.
  GVariantPtr inner = retain(value);
  // For example, a variant holding uint32 1 is unwrapped once, a bare uint32 1 not at all.
  while (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT))
    inner = adopt(g_variant_get_variant(inner.get()));
  if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) {
    // 1 gives TRUE; 0 and 2 both give FALSE, so no preference counts as light. A value of another
    // type leaves the setting alone.
    const gboolean dark = g_variant_get_uint32(inner.get()) == kPreferDark;
    if (GtkSettings* settings = gtk_settings_get_default()) {
      g_object_set(settings, kPreferDarkSetting, dark, nullptr);
    }
  }
}

void follow_preference_behind(WebKitWebView* view) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  // Painted once here because notify reports only later changes.
  paint_behind(view, settings);
  // Disconnected when the view goes.
  g_signal_connect_object(settings, "notify::gtk-application-prefer-dark-theme",
                          G_CALLBACK(+[](GtkSettings* changed, GParamSpec*, gpointer view) {
                            paint_behind(WEBKIT_WEB_VIEW(view), changed);
                          }),
                          view, G_CONNECT_DEFAULT);
}

}  // namespace velmaris::shell::gtk
