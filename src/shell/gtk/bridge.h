// Where the page bridge's GTK side (bridge.cpp) meets the window
// backend. The backend owns one PageBridge, made when it starts, and
// installs it in every web view it creates.
#pragma once

#include <webkit/webkit.h>

#include <memory>

namespace velmaris::shell {
class Runtime;
class WindowImpl;
}  // namespace velmaris::shell

namespace velmaris::shell::gtk {

class PageBridge {
 public:
  // Made before any window exists; installs the runtime's emit hook.
  explicit PageBridge(Runtime& runtime);
  // Removes the emit hook; web views that outlive the bridge refuse calls.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Called for every new web view, after it has been created with its own
  // user content manager `ucm` and before the window's own initialization
  // scripts are added and the first load starts: adds the global page
  // scripts (BuildContext::global_scripts, in order, for the top-level frame
  // at document start) and the message handlers. `window` outlives the web
  // view's signal connections (it is destroyed after the web view) and gives
  // the labels, the page address and evaluate_script().
  void install(WindowImpl& window, WebKitWebView* view, WebKitUserContentManager* ucm);

  struct State;

 private:
  Runtime& rt_;
  std::shared_ptr<State> state_;  // held weakly by every web view's page
};

}  // namespace velmaris::shell::gtk
