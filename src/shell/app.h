// The window shell's application: a builder that collects facilities, shared
// state, the command handler and the setup hook; the built application; and
// the handle through which every handler reaches the running application.
//
// Threads: the shell runs the event loop (a GLib main loop on the default
// main context) on the main thread and calls every handler (setup hook,
// commands, navigation, downloads, facility callbacks) there, one at a time.
// AppHandle may be copied to any thread. Its window operations (through
// Window) and emit() are marshalled onto the main thread when called from
// another thread: window operations wait for the main thread and return its
// result, emit() queues the event and returns at once. Shared state and
// facility look-ups need no marshalling; the values found must guard
// themselves if they are shared across threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/bridge/invocation.h"
#include "shell/bridge/json.h"
#include "support/result.h"

namespace velmaris::shell {

struct BuildContext;
class AppHandle;
class Window;
class Runtime;
class Facility;

// The application command handler. Returns false when it does not know the
// command; the bridge then rejects the call with "Command <name> not found".
using CommandHandler = std::function<bool(AppHandle, Invocation&)>;
using SetupHook = std::function<Result<void>(AppHandle)>;

// Does not own the application: the application keeps handles itself (in
// its handlers and facilities), so an owning handle would keep it alive
// through itself. A handle is valid while the App (or, before it is built,
// the Builder) lives, which in the program is the rest of the process.
class AppHandle {
 public:
  explicit AppHandle(Runtime& runtime) : rt_(&runtime) {}

  // Shared state found by type. A missing registration is fatal (see
  // Builder::on_failure).
  template <class T>
  T& state() const {
    return *static_cast<T*>(state_ptr(typeid(T)));
  }
  // A registered facility found by type (its interface type, such as
  // DeepLink or Opener). A missing registration is fatal.
  template <class T>
  T& facility() const {
    for (Facility* f : facilities()) {
      if (auto* p = dynamic_cast<T*>(f)) return *p;
    }
    missing_registration("facility", typeid(T).name());
  }
  // The registered facilities, in registration order.
  const std::vector<Facility*>& facilities() const;

  std::optional<Window> get_window(std::string_view label) const;
  // Broadcast a named event with a JSON payload to every listening page.
  Result<void> emit(std::string_view event, const Json& payload) const;
  // The identifier and product name the application was built with.
  const BuildContext& context() const;

  Runtime& runtime() const { return *rt_; }

 private:
  void* state_ptr(std::type_index type) const;
  [[noreturn]] void missing_registration(const char* what, const char* type) const;
  Runtime* rt_;
};

// A platform facility registered on the builder (single instance, deep link,
// opener). Facilities are initialised in registration order when the
// application is built; an error fails the build.
class Facility {
 public:
  virtual ~Facility() = default;
  // The name under which the facility's page commands are reached
  // ("plugin:<name>|<command>") and its settings are looked up in
  // BuildContext::plugins.
  virtual std::string name() const = 0;
  // `settings` is the facility's entry of BuildContext::plugins, or null.
  virtual Result<void> initialize(AppHandle app, const Json& settings) = 0;
  // A page command "plugin:<name>|<command>" that the access table allowed.
  // Returns false for a command the facility does not have.
  virtual bool handle_command(AppHandle, Invocation&) { return false; }
};

class App {
 public:
  // Runs the event loop on the calling (main) thread; calls the setup hook
  // once the loop has started (before any other event is dispatched).
  // Returns the exit status once the loop has ended: 0 when the last window
  // has closed, and at once, without running the loop, when a facility
  // handed this launch over to the running instance. A setup hook error ends
  // the loop and is returned.
  Result<int> run();

  AppHandle handle() const { return AppHandle(*rt_); }

  explicit App(std::shared_ptr<Runtime> runtime) : rt_(std::move(runtime)) {}

 private:
  std::shared_ptr<Runtime> rt_;
};

class Builder {
 public:
  // Draws the page bridge's invocation key for this launch.
  static Result<Builder> create();

  Builder& plugin(std::unique_ptr<Facility> facility);
  // Constructs one value of type T in the shared state.
  template <class T, class... Args>
  Builder& manage(Args&&... args) {
    return manage_ptr(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  // Told of a failure that must end the process at once, wherever it is
  // found (a missing registration, a later launch that the running instance
  // did not take over); must not return. Without one the process aborts.
  Builder& on_failure(std::function<void(const std::string& what)> handler);

  // Initialises the facilities in registration order (a later launch is
  // handed over inside the single-instance facility; then nothing else is
  // initialised or loaded and run() returns 0), then loads the window
  // backend (the GTK/WebKit module, see backend.h) and opens the display.
  // Errors carry a readable description (which facility failed and why, the
  // module that could not be found or loaded, a display that cannot open).
  Result<App> build(BuildContext context) &&;

  // As build(), without loading the window backend: facilities are
  // initialised and the loop can run, but windows cannot be created. For
  // tests of the core and for tools that need no display.
  Result<App> build_headless(BuildContext context) &&;

  // The application handle of the application being assembled.
  AppHandle handle() const { return AppHandle(*rt_); }

  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

 private:
  Builder();
  Builder& manage_ptr(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<Runtime> rt_;
};

}  // namespace velmaris::shell
