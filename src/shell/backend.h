// The window backend: the part of the shell that draws windows and runs web
// views. The GTK 4 / WebKitGTK implementation is the module
// libvelmaris-gtk.so, which Builder::build loads after every facility has
// initialised (so a later launch never maps GTK or WebKit). The core and the
// application see only these interfaces; no GTK or WebKit type appears here.
//
// Everything in this file is used on the main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/window.h"
#include "support/result.h"

typedef struct _GAppLaunchContext GAppLaunchContext;

namespace velmaris::shell {

class Runtime;

// One live window with its one web view. The web view carries the window's
// label too.
class WindowImpl {
 public:
  virtual ~WindowImpl() = default;
  virtual std::string label() const = 0;
  // False once the window has been closed (its operations then fail).
  virtual bool alive() const = 0;

  virtual Result<void> unminimize() = 0;
  virtual Result<void> show() = 0;
  // With the launch's activation token, "" when there is none (see
  // Window::set_focus).
  virtual Result<void> set_focus(const std::string& activation_token) = 0;
  virtual Result<void> close() = 0;
  // Starts an interactive move with the pointer's current position (drag
  // regions of the page), if the primary button is still held; otherwise an
  // error.
  virtual Result<void> start_dragging() = 0;
  virtual Result<void> toggle_maximize() = 0;
  virtual Result<void> toggle_fullscreen() = 0;
  virtual Result<void> minimize() = 0;

  // Runs `script` in the top-level frame of the web view; the result is
  // dropped. Used by the page bridge to answer calls and deliver events.
  virtual Result<void> evaluate_script(std::string script) = 0;
  // The address of the document in the top-level frame ("" before the first
  // load).
  virtual std::string url() const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Creates the window and its web view as `spec` says, shows it and starts
  // loading spec.url. The runtime records the window by its label.
  virtual Result<std::shared_ptr<WindowImpl>> create_window(WindowSpec spec) = 0;
  // Called once the event loop has ended, before the process exits: ends
  // what must not outlive the process (running downloads and their files).
  // Returns within about a second.
  virtual void shutdown() {}
  // A new launch context of the display, for a program started for the user
  // (its startup-notification id, activation token and display name); the
  // caller owns the reference. Null without a display.
  virtual GAppLaunchContext* new_launch_context() { return nullptr; }
};

}  // namespace velmaris::shell

// The module's one export. Returns a new backend (ownership passes to the
// caller), or null with a description in *error (display cannot be opened,
// ...). Called once, on the main thread.
#define VELMARIS_BACKEND_ENTRY "velmaris_backend_create"
extern "C" {
using VelmarisBackendCreateFn = velmaris::shell::Backend* (*)(velmaris::shell::Runtime* runtime,
                                                              std::string* error);
}
