#include "shell/facilities/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <gio/gio.h>

#include "shell/facilities/local_channel.h"
#include "shell/glib_ptr.h"

// GApplication that also sends the launcher's activation token with a later
// launch's hand-off (its "platform data"), under the keys GLib's newer
// releases use: "activation-token" (Wayland's XDG_ACTIVATION_TOKEN) and
// "desktop-startup-id" (X11's DESKTOP_STARTUP_ID).
struct VelmarisGuardApp {
  GApplication parent;
};
struct VelmarisGuardAppClass {
  GApplicationClass parent_class;
};

G_DEFINE_TYPE(VelmarisGuardApp, velmaris_guard_app, G_TYPE_APPLICATION)

static void velmaris_guard_app_add_platform_data(GApplication* app, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(velmaris_guard_app_parent_class)->add_platform_data(app, builder);
  // Called only in the launch that hands over; a GLib that already sends
  // these keys makes them appear twice with the same value, which a look-up
  // takes in its stride.
  for (const auto& [variable, key] : {std::pair{"XDG_ACTIVATION_TOKEN", "activation-token"},
                                      std::pair{"DESKTOP_STARTUP_ID", "desktop-startup-id"}}) {
    const char* value = g_getenv(variable);
    if (value != nullptr && value[0] != '\0' && g_utf8_validate(value, -1, nullptr)) {
      g_variant_builder_add(builder, "{sv}", key, g_variant_new_string(value));
    }
  }
}

static void velmaris_guard_app_class_init(VelmarisGuardAppClass* klass) {
  G_APPLICATION_CLASS(klass)->add_platform_data = velmaris_guard_app_add_platform_data;
}

static void velmaris_guard_app_init(VelmarisGuardApp*) {}

namespace velmaris::shell::facilities {

namespace {

// The token that lets the window come forward: Wayland's if the launcher gave
// one, else X11's startup-notification id.
std::string activation_token(GApplicationCommandLine* cmdline) {
  g_autoptr(GVariant) data = g_application_command_line_get_platform_data(cmdline);
  if (data == nullptr) return {};
  for (const char* key : {"activation-token", "desktop-startup-id"}) {
    const char* value = nullptr;
    if (g_variant_lookup(data, key, "&s", &value) && value[0] != '\0') return value;
  }
  return {};
}

}  // namespace

struct InstanceGuard::Impl {
  GObjectPtr<GApplication> app;
  LaunchHandler on_launch;
  Role role = Role::Primary;
  int lock_fd = -1;
  std::string identifier;
  std::unique_ptr<LocalChannel> channel;  // the lock holder's, without a bus
  std::chrono::milliseconds limit{};
  SignalConnections handlers;     // on `app`, which outlives them
  std::deque<LaterLaunch> taken;  // answered, not yet handed to on_launch
  guint handing_source = 0;

  ~Impl() {
    if (handing_source != 0) g_source_remove(handing_source);
    channel.reset();
    if (lock_fd >= 0) close(lock_fd);
  }

  // A later launch is answered as soon as its arguments are ours, and handed
  // to on_launch on the main loop's next turn, in the order they came: the
  // launch that waits for the answer need not wait for what the window does
  // with it (bring itself forward, tell the page).
  void take(LaterLaunch launch) {
    taken.push_back(std::move(launch));
    if (handing_source == 0) {
      handing_source = g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::hand_taken, this, nullptr);
    }
  }

  static gboolean hand_taken(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->handing_source = 0;
    // on_launch may take further launches meanwhile: they wait for the next
    // turn.
    std::deque<LaterLaunch> launches = std::exchange(self->taken, {});
    for (LaterLaunch& launch : launches) {
      if (self->on_launch) self->on_launch(std::move(launch));
    }
    return G_SOURCE_REMOVE;
  }

  static gint on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    LaterLaunch launch;
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    for (gint i = 0; i < argc; ++i) launch.args.emplace_back(argv[i]);
    g_strfreev(argv);
    if (const gchar* cwd = g_application_command_line_get_cwd(cmdline)) launch.cwd = cwd;
    launch.activation_token = activation_token(cmdline);
    self->take(std::move(launch));
    return 0;
  }
};

namespace {

// Runs `on_timeout` on a thread of its own unless the scope ends within
// `limit`.
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds limit, std::function<void()> on_timeout)
      : thread_([this, limit, on_timeout = std::move(on_timeout)] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; }) && on_timeout) on_timeout();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

InstanceGuard::InstanceGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceGuard::~InstanceGuard() = default;

InstanceGuard::Role InstanceGuard::role() const { return impl_->role; }
DesktopSession InstanceGuard::session() const {
  if (impl_->role != Role::Primary || !impl_->app) return {};
  return {impl_->app.get(), g_application_get_dbus_connection(impl_->app.get())};
}
bool InstanceGuard::uses_lock_file() const {
  return impl_->lock_fd >= 0 || impl_->role == Role::LockedOut;
}

namespace {

// $XDG_RUNTIME_DIR when it is a folder of this user's; else nothing.
std::optional<std::string> own_runtime_folder() {
  const char* runtime_dir = g_getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime_dir != nullptr && runtime_dir[0] == '/' && stat(runtime_dir, &st) == 0 &&
      S_ISDIR(st.st_mode) && st.st_uid == getuid()) {
    return std::string(runtime_dir);
  }
  return std::nullopt;
}

// The identifier as a name in the shared /tmp, with the user's id.
std::string tmp_name(const std::string& identifier) {
  std::string name = identifier;
  for (char& c : name) {
    if (c == '.' || c == '-') c = '_';
  }
  return "/tmp/" + name + "_si." + std::to_string(getuid());
}

}  // namespace

std::string InstanceGuard::lock_path(const std::string& identifier) {
  if (auto runtime = own_runtime_folder()) return *runtime + "/" + identifier + ".lock";
  return tmp_name(identifier) + ".lock";
}

std::string InstanceGuard::channel_path(const std::string& identifier) {
  if (auto runtime = own_runtime_folder()) return *runtime + "/" + identifier + "/hand-off";
  return tmp_name(identifier) + "/hand-off";
}

Result<std::unique_ptr<InstanceGuard>> InstanceGuard::acquire(const std::string& identifier,
                                                              LaunchHandler on_launch,
                                                              std::chrono::milliseconds limit) {
  if (!g_application_id_is_valid(identifier.c_str())) {
    return make_error("invalid application identifier \"" + identifier + "\"");
  }
  auto impl = std::make_unique<Impl>();
  impl->on_launch = std::move(on_launch);
  impl->identifier = identifier;
  impl->limit = limit;
  impl->app.reset(G_APPLICATION(g_object_new(velmaris_guard_app_get_type(), "application-id",
                                             identifier.c_str(), "flags",
                                             G_APPLICATION_HANDLES_COMMAND_LINE, nullptr)));

  // A later launch asks the running instance for its actions while it
  // registers; a primary that hangs would keep it waiting.
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  g_autoptr(GError) error = nullptr;
  bool registered = false;
  {
    Watchdog watchdog(limit, [cancellable] { g_cancellable_cancel(cancellable); });
    registered = g_application_register(impl->app.get(), cancellable, &error);
  }
  if (!registered) {
    if (g_cancellable_is_cancelled(cancellable)) {
      return make_error("single instance: the running instance of " + identifier +
                        " does not answer");
    }
    return make_error("single instance: cannot register " + identifier + ": " + error_text(error));
  }
  if (g_application_get_is_remote(impl->app.get())) {
    impl->role = Role::Remote;
    return std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(impl)));
  }
  impl->handlers.connect(impl->app.get(), "command-line", G_CALLBACK(&Impl::on_command_line),
                         impl.get());

  if (g_application_get_dbus_connection(impl->app.get()) == nullptr) {
    // No session bus: GApplication runs every launch as its own primary.
    const std::string path = lock_path(identifier);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        impl->lock_fd = fd;
        // Later launches reach us through a channel of our own. Without
        // one they still end, and say that they could not hand over.
        auto channel =
            LocalChannel::listen(channel_path(identifier),
                                 [self = impl.get()](LaterLaunch l) { self->take(std::move(l)); });
        if (channel) impl->channel = std::move(channel).value();
      } else {
        const int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) impl->role = Role::LockedOut;
      }
    }
  }
  return std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(impl)));
}

Result<void> InstanceGuard::hand_over_locally(const std::vector<std::string>& args) {
  if (impl_->role != Role::LockedOut) return make_error("this launch is not locked out");
  LaterLaunch launch;
  launch.args = args;
  GCharPtr cwd(g_get_current_dir());
  launch.cwd = cwd ? cwd.get() : "";
  for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = g_getenv(variable);
    if (value != nullptr && value[0] != '\0' && g_utf8_validate(value, -1, nullptr)) {
      launch.activation_token = value;
      break;
    }
  }
  auto handed = LocalChannel::hand_over(channel_path(impl_->identifier), launch, impl_->limit);
  if (!handed) {
    return make_error("another instance of " + impl_->identifier +
                      " is running, but this launch cannot be handed to it: " + handed.error());
  }
  return {};
}

int InstanceGuard::forward(const std::vector<std::string>& args, std::function<void()> on_timeout) {
  if (impl_->role != Role::Remote) return 1;
  Watchdog watchdog(impl_->limit, std::move(on_timeout));
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // On a remote instance g_application_run sends the arguments and the
  // working directory to the primary and returns its status.
  return g_application_run(impl_->app.get(), static_cast<int>(args.size()), argv.data());
}

}  // namespace velmaris::shell::facilities
