// The application's icon on the dock or task bar: a count and a progress bar
// drawn over it, through the com.canonical.Unity.LauncherEntry convention
// (an "Update" signal on the session bus that docks and task managers
// listen for, naming the application by its desktop entry).
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

namespace velmaris::shell::gtk {

class LauncherEntry {
 public:
  // `bus`: the session bus (none: there is no dock to tell).
  // `desktop_id`: the desktop entry's file name, "<identifier>.desktop".
  LauncherEntry(GDBusConnection* bus, std::string desktop_id);

  // Shows `count` and, when known, `progress` (0 to 1) on the icon.
  void show(long long count, std::optional<double> progress);
  // Takes count and progress off the icon.
  void clear();

 private:
  void update(long long count, bool count_visible, double progress, bool progress_visible);
  GDBusConnection* bus_;
  std::string app_uri_;
  std::string object_path_;
};

}  // namespace velmaris::shell::gtk
