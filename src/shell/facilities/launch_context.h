// How a program is started for the user (the default browser for a link, the
// mail client, the file manager): through the display's launch context, so
// that the program gets the display's startup-notification id (X11) or
// activation token (Wayland) and may come to the front, with the environment
// that this process was started with (see shell/child_environment.h).
#pragma once

#include <gio/gio.h>

#include <vector>

#include "shell/child_environment.h"
#include "shell/glib_ptr.h"

namespace velmaris::shell::facilities {

// A launch context for one launch. `display` is the display's own context
// (null without a display: no id, the environment alone). The display is
// asked for one id per launch, and every ask of the returned context
// answers that one, so that the id in DESKTOP_STARTUP_ID, the activation
// token and the id a file manager is given are one and the same.
GObjectPtr<GAppLaunchContext> make_launch_context(GObjectPtr<GAppLaunchContext> display,
                                                  const std::vector<EnvironmentChange>& changes);

// Asks for the launch's id when `info` takes part in startup notification
// (StartupNotify=true, as GIO asks too) and passes it as the activation
// token as well (XDG_ACTIVATION_TOKEN), which Wayland programs read. Returns
// the id, "" when there is none.
std::string prepare_launch(GAppLaunchContext* context, GAppInfo* info, GList* files);

// The id of the launch, asked for whatever the program's entry says: for a
// program reached over D-Bus (the file manager), which is handed it along.
std::string launch_id(GAppLaunchContext* context, GAppInfo* info);

}  // namespace velmaris::shell::facilities
