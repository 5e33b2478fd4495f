#include "shell/runtime.h"

#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "shell/backend.h"

namespace velmaris::shell {

namespace {

struct IdleCall {
  std::function<void()> fn;
};

gboolean run_idle_call(gpointer data) {
  auto* call = static_cast<IdleCall*>(data);
  call->fn();
  return G_SOURCE_REMOVE;
}

void free_idle_call(gpointer data) { delete static_cast<IdleCall*>(data); }

}  // namespace

Runtime::Runtime()
    : main_thread_(std::this_thread::get_id()), start_environment_(StartEnvironment::capture()) {}

Runtime::~Runtime() {
  // Windows go before the backend that made them.
  windows_.clear();
  backend_.reset();
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

void Runtime::add_facility(std::unique_ptr<Facility> facility) {
  if (!facility) return;
  facility_ptrs_.push_back(facility.get());
  facilities_.push_back(std::move(facility));
}

void Runtime::manage(std::type_index type, std::shared_ptr<void> value) {
  state_.try_emplace(type, std::move(value));
}

void* Runtime::state(std::type_index type) const {
  auto it = state_.find(type);
  return it == state_.end() ? nullptr : it->second.get();
}

Facility* Runtime::facility_by_name(std::string_view name) const {
  for (Facility* f : facility_ptrs_) {
    if (f->name() == name) return f;
  }
  return nullptr;
}

Result<void> Runtime::initialize(BuildContext context) {
  context_ = std::make_unique<BuildContext>(std::move(context));
  static const Json kNull;
  for (Facility* f : facility_ptrs_) {
    const std::string name = f->name();
    auto it = context_->plugins.find(name);
    const Json& settings = it == context_->plugins.end() ? kNull : it->second;
    auto r = f->initialize(handle(), settings);
    if (!r) return make_error("failed to initialise facility " + name + ": " + r.error());
    if (handed_over_) break;
  }
  return {};
}

void Runtime::fail(const std::string& what) const {
  if (failure_handler_) failure_handler_(what);
  std::abort();
}

std::vector<std::string> backend_module_candidates() {
  std::vector<std::string> out;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return out;
  auto dir = exe.parent_path();
  out.push_back((dir / kBackendModuleName).string());
  out.push_back((dir.parent_path() / VELMARIS_MODULE_DIR / kBackendModuleName).string());
  return out;
}

Result<void> Runtime::load_backend() {
  if (backend_) return {};
  std::string tried;
  for (const auto& path : backend_module_candidates()) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      return make_error("cannot load the window module " + path + ": " +
                        (why ? why : "unknown error"));
    }
    auto create = reinterpret_cast<VelmarisBackendCreateFn>(dlsym(module, VELMARIS_BACKEND_ENTRY));
    if (create == nullptr) {
      dlclose(module);
      return make_error("the window module " + path +
                        " has no entry point " VELMARIS_BACKEND_ENTRY);
    }
    std::string error;
    Backend* backend = create(this, &error);
    if (backend == nullptr) {
      // The module may have registered types with GLib: keep it mapped.
      return make_error(error.empty() ? "the window module failed to start" : error);
    }
    backend_module_ = module;
    backend_.reset(backend);
    return {};
  }
  return make_error("the window module " + std::string(kBackendModuleName) +
                    " was not found (looked at: " + tried + ")");
}

void Runtime::set_backend(std::unique_ptr<Backend> backend) { backend_ = std::move(backend); }

void Runtime::on_later_launch(LaterLaunchHandler handler) {
  if (on_main_thread()) {
    later_launch_handlers_.push_back(std::move(handler));
    return;
  }
  call_on_main<bool>([this, h = std::move(handler)]() mutable {
    later_launch_handlers_.push_back(std::move(h));
    return true;
  });
}

void Runtime::announce_later_launch(LaterLaunch launch) {
  post([self = shared_from_this(), launch = std::move(launch)] {
    // Copy: a handler may subscribe another one.
    auto handlers = self->later_launch_handlers_;
    for (auto& h : handlers) h(launch);
  });
}

Result<std::shared_ptr<WindowImpl>> Runtime::create_window(WindowSpec spec) {
  if (!on_main_thread()) {
    return call_on_main<Result<std::shared_ptr<WindowImpl>>>(
        [this, s = std::move(spec)]() mutable { return create_window(std::move(s)); });
  }
  if (!backend_) return make_error("no window backend is loaded");
  if (windows_.contains(spec.label)) {
    return make_error("a window labelled \"" + spec.label + "\" already exists");
  }
  std::string label = spec.label;
  auto created = backend_->create_window(std::move(spec));
  if (!created)
    return created.error().empty() ? make_error("cannot create the window")
                                   : make_error(created.error());
  windows_.emplace(label, *created);
  return created;
}

std::shared_ptr<WindowImpl> Runtime::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> Runtime::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

void Runtime::window_destroyed(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  windows_.erase(it);
  if (windows_.empty()) quit(0);
}

Result<void> Runtime::emit(std::string_view event, const Json& payload) {
  if (!on_main_thread()) {
    post([self = shared_from_this(), e = std::string(event), p = payload] {
      (void)self->emit(e, p);
    });
    return {};
  }
  if (!emit_hook_) return make_error("the page bridge is not installed");
  return emit_hook_(event, payload);
}

void Runtime::post(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_idle_call,
                             new IdleCall{std::move(fn)}, free_idle_call);
}

void Runtime::invoke_and_wait(const std::function<void()>& fn) {
  std::promise<void> done;
  auto fut = done.get_future();
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_idle_call, new IdleCall{[&] {
                               fn();
                               done.set_value();
                             }},
                             free_idle_call);
  fut.wait();
}

Result<int> Runtime::run() {
  if (loop_ == nullptr) loop_ = g_main_loop_new(nullptr, FALSE);
  // The setup hook runs before anything else the loop would dispatch (D-Bus
  // messages to the single-instance facility included).
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Runtime*>(data);
        if (self->setup_hook_) {
          auto r = self->setup_hook_(self->handle());
          if (!r) {
            self->setup_error_ = r.error();
            g_main_loop_quit(self->loop_);
          }
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(loop_);
  if (setup_error_) return make_error(*setup_error_);
  return exit_status_;
}

void Runtime::shutdown() {
  if (backend_) backend_->shutdown();
}

void Runtime::quit(int status) {
  exit_status_ = status;
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

}  // namespace velmaris::shell
