// The running application's shared core: what the builder collected (shared
// state, facilities, command handler, setup hook, invocation key), the
// build-time context, the window backend and the live windows by label, the
// event loop, and the join points for the facilities and the page bridge.
//
// Internal to the shell (facilities, bridge, backend). Application code uses
// app.h and window.h.
//
// Threads: everything here is main-thread only, except on_main_thread(),
// post(), call_on_main(), emit() and announce_later_launch(), which may be
// called from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/bridge/json.h"
#include "shell/child_environment.h"
#include "shell/context.h"
#include "shell/desktop_session.h"
#include "shell/later_launch.h"
#include "shell/window.h"
#include "support/result.h"

typedef struct _GMainLoop GMainLoop;

namespace velmaris::shell {

class Backend;
class WindowImpl;

// The page bridge's event side: delivers a named event with a JSON payload to
// every page that listens for it. Installed by the page bridge.
using EmitHook = std::function<Result<void>(std::string_view event, const Json& payload)>;

// Told of a later launch of the application, as the single-instance
// facility takes it over.
using LaterLaunchHandler = std::function<void(const LaterLaunch& launch)>;

// Told of a failure that must end the process at once (a missing
// registration found by a handler, a later launch that the running instance
// did not take over), with its description. Must not return.
using FailureHandler = std::function<void(const std::string& what)>;

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  AppHandle handle() { return AppHandle(*this); }

  // ---- Assembly (the builder) ----
  void add_facility(std::unique_ptr<Facility> facility);
  // Keeps the first value registered for a type.
  void manage(std::type_index type, std::shared_ptr<void> value);
  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  void set_setup_hook(SetupHook hook) { setup_hook_ = std::move(hook); }
  void set_invocation_key(std::string key) { invocation_key_ = std::move(key); }
  void set_failure_handler(FailureHandler handler) { failure_handler_ = std::move(handler); }
  // Stores the context, then initialises the facilities in registration
  // order, each with its entry of context.plugins (or null). Stops at the
  // first failure: "failed to initialise facility <name>: <error>", and
  // after a facility that handed this launch over (hand_over_launch()).
  Result<void> initialize(BuildContext context);
  // A facility has handed this launch over to the running instance: the
  // remaining facilities are not initialised, no window backend is loaded
  // and the application does not run.
  void hand_over_launch() { handed_over_ = true; }
  bool handed_over() const { return handed_over_; }
  // The session the single-instance facility registered the application in
  // (empty without a session bus).
  void set_desktop_session(DesktopSession session) { desktop_session_ = session; }
  // Reports a failure that must end the process at once to the failure
  // handler; aborts when there is none or it returns.
  [[noreturn]] void fail(const std::string& what) const;
  // Loads the window backend module and creates the backend.
  Result<void> load_backend();
  // Installs an already created backend (tests, other front ends).
  void set_backend(std::unique_ptr<Backend> backend);

  // ---- Look-ups ----
  const BuildContext& context() const { return *context_; }
  bool has_context() const { return context_ != nullptr; }
  const std::string& invocation_key() const { return invocation_key_; }
  // The environment the process started with (captured when the runtime is
  // made, before the shell changes any of it for itself).
  const StartEnvironment& start_environment() const { return start_environment_; }
  const DesktopSession& desktop_session() const { return desktop_session_; }
  void* state(std::type_index type) const;  // null when nothing is registered
  const std::vector<Facility*>& facilities() const { return facility_ptrs_; }
  Facility* facility_by_name(std::string_view name) const;
  const CommandHandler& command_handler() const { return command_handler_; }

  // ---- Later launches (single-instance facility -> subscribers) ----
  void on_later_launch(LaterLaunchHandler handler);
  // Calls every subscriber on the main thread, in subscription order.
  void announce_later_launch(LaterLaunch launch);

  // ---- Windows ----
  Backend* backend() const { return backend_.get(); }
  Result<std::shared_ptr<WindowImpl>> create_window(WindowSpec spec);
  std::shared_ptr<WindowImpl> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  // Called by the backend when a window has been destroyed. Ends the loop
  // with status 0 when it was the last one.
  void window_destroyed(std::string_view label);

  // ---- Page bridge ----
  void set_emit_hook(EmitHook hook) { emit_hook_ = std::move(hook); }
  // Delivers the event through the bridge; from another thread the event is
  // queued for the main thread and success is returned at once.
  Result<void> emit(std::string_view event, const Json& payload);

  // ---- Event loop ----
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs `fn` on the main thread: now when called there, else queued.
  void post(std::function<void()> fn);
  // Runs `fn` on the main thread and waits for its result.
  template <class R>
  R call_on_main(std::function<R()> fn) {
    if (on_main_thread()) return fn();
    std::optional<R> out;
    invoke_and_wait([&] { out.emplace(fn()); });
    return std::move(*out);
  }
  // Runs the loop: the setup hook first (a high-priority idle queued before
  // the loop starts), then events until quit(). Returns the status quit()
  // was given, or the setup hook's error, which ends the loop at once (what
  // becomes of the process then is the application's to decide).
  Result<int> run();
  void quit(int status);
  // Once run() has returned: lets the backend end its work (Backend::shutdown).
  void shutdown();
  bool running() const { return loop_ != nullptr; }

 private:
  void invoke_and_wait(const std::function<void()>& fn);

  std::thread::id main_thread_;
  StartEnvironment start_environment_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  std::vector<Facility*> facility_ptrs_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  CommandHandler command_handler_;
  SetupHook setup_hook_;
  FailureHandler failure_handler_;
  bool handed_over_ = false;
  DesktopSession desktop_session_;
  std::string invocation_key_;
  std::unique_ptr<BuildContext> context_;
  std::vector<LaterLaunchHandler> later_launch_handlers_;
  std::unique_ptr<Backend> backend_;
  void* backend_module_ = nullptr;  // dlopen handle; never closed
  std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows_;
  EmitHook emit_hook_;
  GMainLoop* loop_ = nullptr;
  int exit_status_ = 0;
  std::optional<std::string> setup_error_;
};

// Where the backend module is looked for, in order: next to the running
// executable (build tree), then the module folder of the installed program
// beside the executable's (<exe dir>/../lib/<architecture>/velmaris/).
std::vector<std::string> backend_module_candidates();
inline constexpr const char* kBackendModuleName = "libvelmaris-gtk.so";

}  // namespace velmaris::shell
