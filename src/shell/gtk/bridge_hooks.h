// Where the page bridge's GTK side (bridge_gtk.cpp) meets the window
// backend. The backend calls these; bridge_gtk.cpp implements them.
#pragma once

#include <webkit/webkit.h>

namespace velmaris::shell {
class Runtime;
class WindowImpl;
}  // namespace velmaris::shell

namespace velmaris::shell::gtk {

// Called once when the backend starts, before any window exists (installs
// the runtime's emit hook, for one).
void bridge_attach(Runtime& runtime);

// Called for every new web view, after it has been created with its own
// user content manager `ucm` and before the window's own initialization
// scripts are added and the first load starts: adds the global page scripts
// (BuildContext::global_scripts, in order, for the top-level frame at
// document start) and the message handlers. `window` outlives the web view's
// signal connections (it is destroyed after the web view) and gives the
// labels, the page address and evaluate_script().
void bridge_install(Runtime& runtime, WindowImpl& window, WebKitWebView* view, WebKitUserContentManager* ucm);

}  // namespace velmaris::shell::gtk
