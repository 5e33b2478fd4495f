/*
 * Forwards the public application objects to one shared Runtime. Builder creates that Runtime,
 * gives it the invocation key and every registration, then initialises it and moves it into an
 * App, whose run drives the loop. AppHandle keeps only a plain pointer to the same Runtime, so
 * handles taken before the build still work after it.
 */
#include "shell/app.h"

#include "shell/backend.h"
#include "shell/context.h"
#include "shell/runtime.h"
#include "shell/window.h"
#include "support/invocation_key.h"

namespace velmaris::shell {

// ---- AppHandle ----

void* AppHandle::state_ptr(std::type_index type) const {
  void* p = rt_->state(type);
  if (p == nullptr) missing_registration("state", type.name());
  return p;
}

// Runtime::fail must not return here, because this method is declared noreturn and its callers go
// on as if the value existed.
void AppHandle::missing_registration(const char* what, const char* type) const {
  rt_->fail(std::string("no ") + what + " of type " + type + " is registered");
}

const std::vector<Facility*>& AppHandle::facilities() const { return rt_->facilities(); }

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  // Looks the label up on the main thread and waits for the answer, so capturing `label` by
  // reference is enough.
  auto impl = rt_->call_on_main<std::shared_ptr<WindowImpl>>([&] { return rt_->window(label); });
  if (!impl) return std::nullopt;
  return Window(rt_->shared_from_this(), std::move(impl));
}

Result<void> AppHandle::emit(std::string_view event, const Json& payload) const {
  return rt_->emit(event, payload);
}

const BuildContext& AppHandle::context() const { return rt_->context(); }

// ---- App ----

Result<int> App::run() {
  // A handed-over launch never started a loop, so neither run nor shutdown is called for it.
  if (rt_->handed_over()) return 0;
  auto ended = rt_->run();
  // Shutdown also follows a loop that ended with an error; the error is returned afterwards.
  rt_->shutdown();
  return ended;
}

// ---- Builder ----

Builder::Builder() : rt_(std::make_shared<Runtime>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Result<Builder> Builder::create() {
  auto key = generate_invocation_key();
  if (!key) return make_error("cannot draw the invocation key: " + key.error());
  Builder b;
  b.rt_->set_invocation_key(std::move(*key));
  return b;
}

Builder& Builder::plugin(std::unique_ptr<Facility> facility) {
  rt_->add_facility(std::move(facility));
  return *this;
}

Builder& Builder::manage_ptr(std::type_index type, std::shared_ptr<void> value) {
  rt_->manage(type, std::move(value));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  rt_->set_command_handler(std::move(handler));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  rt_->set_setup_hook(std::move(hook));
  return *this;
}

Builder& Builder::on_failure(std::function<void(const std::string& what)> handler) {
  rt_->set_failure_handler(std::move(handler));
  return *this;
}

// On success the Runtime moves into the App and leaves this builder empty, hence the `&&`.
Result<App> Builder::build_headless(BuildContext context) && {
  if (auto r = rt_->initialize(std::move(context)); !r) return r.failure();
  return App(std::move(rt_));
}

Result<App> Builder::build(BuildContext context) && {
  if (auto r = rt_->initialize(std::move(context)); !r) return r.failure();
  // Must stand between the two steps: initialize is what hands the launch over, and load_backend
  // would load the window module for nothing.
  if (rt_->handed_over()) return App(std::move(rt_));
  if (auto r = rt_->load_backend(); !r) return r.failure();
  return App(std::move(rt_));
}

}  // namespace velmaris::shell
