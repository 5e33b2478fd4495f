// The application's place in the desktop session: the GApplication that the
// single-instance facility registered on the session bus, and that bus.
// Notifications, the dock icon and the desktop's settings go through them.
// Both are null when the application runs without a session bus; the
// facility that registered them owns them and outlives the window backend.
#pragma once

typedef struct _GApplication GApplication;
typedef struct _GDBusConnection GDBusConnection;

namespace velmaris::shell {

struct DesktopSession {
  GApplication* application = nullptr;
  GDBusConnection* bus = nullptr;
};

}  // namespace velmaris::shell
