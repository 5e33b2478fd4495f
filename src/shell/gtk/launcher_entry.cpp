#include "shell/gtk/launcher_entry.h"

#include <algorithm>
#include <string>

namespace velmaris::shell::gtk {

namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

}  // namespace

LauncherEntry::LauncherEntry(GDBusConnection* bus, std::string desktop_id)
    : bus_(bus),
      app_uri_("application://" + desktop_id),
      // Any object path does; one per application keeps signals apart.
      object_path_("/com/canonical/unity/launcherentry/" +
                   std::to_string(g_str_hash(app_uri_.c_str()))) {}

void LauncherEntry::show(long long count, std::optional<double> progress) {
  update(count, true, progress ? std::clamp(*progress, 0.0, 1.0) : 0.0, progress.has_value());
}

void LauncherEntry::clear() { update(0, false, 0.0, false); }

void LauncherEntry::update(long long count, bool count_visible, double progress,
                           bool progress_visible) {
  if (bus_ == nullptr) return;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count_visible));
  g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(progress));
  g_variant_builder_add(&properties, "{sv}", "progress-visible",
                        g_variant_new_boolean(progress_visible));
  g_dbus_connection_emit_signal(bus_, nullptr, object_path_.c_str(), kInterface, "Update",
                                g_variant_new("(sa{sv})", app_uri_.c_str(), &properties), nullptr);
}

}  // namespace velmaris::shell::gtk
