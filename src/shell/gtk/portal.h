// The desktop portal: the one service behind which the desktop offers its
// settings, file choosers and the like to applications.
#pragma once

namespace velmaris::shell::gtk {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

}  // namespace velmaris::shell::gtk
