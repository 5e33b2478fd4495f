#include "shell/facilities/opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "shell/backend.h"
#include "shell/bridge/command_args.h"
#include "shell/facilities/launch_context.h"
#include "shell/glib_ptr.h"
#include "shell/runtime.h"

namespace velmaris::shell {

namespace {

// The user's default program for `uri`: the handler of its scheme, or for a
// file the default program of its type.
Result<GObjectPtr<GAppInfo>> default_handler(const std::string& uri) {
  GCharPtr scheme(g_uri_parse_scheme(uri.c_str()));
  if (!scheme) return make_error("cannot open " + uri + ": not an absolute URI");
  GObjectPtr<GAppInfo> info;
  if (g_ascii_strcasecmp(scheme.get(), "file") == 0) {
    GObjectPtr<GFile> file(g_file_new_for_uri(uri.c_str()));
    g_autoptr(GError) error = nullptr;
    info.reset(g_file_query_default_handler(file.get(), nullptr, &error));
    if (!info) return make_error("cannot open " + uri + ": " + error_text(error));
    return info;
  }
  info.reset(g_app_info_get_default_for_uri_scheme(scheme.get()));
  if (!info) {
    return make_error("cannot open " + uri + ": no application is set to open " +
                      std::string(scheme.get()) + ": links");
  }
  return info;
}

// In the started program, after fork and before exec.
void restore_umask(gpointer mask) { ::umask(*static_cast<const mode_t*>(mask)); }

// Starts the default program for `uri` through `context`, with `mask` as
// its umask. Synchronously: the answer says whether the program could be
// started.
Result<void> launch_default(const std::string& uri, GAppLaunchContext* context,
                            const mode_t& mask) {
  auto info = default_handler(uri);
  if (!info) return info.failure();
  GObjectPtr<GFile> file(g_file_new_for_uri(uri.c_str()));
  GList files{file.get(), nullptr, nullptr};
  facilities::prepare_launch(context, info->get(), &files);
  GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
  g_autoptr(GError) error = nullptr;
  const bool launched =
      G_IS_DESKTOP_APP_INFO(info->get())
          ? g_desktop_app_info_launch_uris_as_manager(
                G_DESKTOP_APP_INFO(info->get()), &uris, context, G_SPAWN_SEARCH_PATH, restore_umask,
                const_cast<mode_t*>(&mask), nullptr, nullptr, &error)
          : g_app_info_launch_uris(info->get(), &uris, context, &error);
  if (!launched) return make_error("cannot open " + uri + ": " + error_text(error));
  return {};
}

// The file manager as the launch context needs to describe it: the default
// program for folders, or, when none is set (the file manager is reached
// over D-Bus all the same), an entry that names it.
GObjectPtr<GAppInfo> file_manager() {
  GObjectPtr<GAppInfo> info(g_app_info_get_default_for_type("inode/directory", FALSE));
  if (!info) {
    info.reset(g_app_info_create_from_commandline("true", "File manager", G_APP_INFO_CREATE_NONE,
                                                  nullptr));
  }
  return info;
}

std::string file_uri(const std::filesystem::path& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  GCharPtr uri(g_file_get_uri(file));
  return uri ? std::string(uri.get()) : std::string();
}

Result<std::filesystem::path> existing_canonical(const std::filesystem::path& path) {
  if (path.empty()) return make_error("no path given");
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return make_error("cannot find " + path.string() + ": " + ec.message());
  return canonical;
}

// Asks the file manager to show `file` selected in its folder; when it
// answers with an error, or not at all, opens the folder instead, through
// the same launch context. Nothing waits: `done` gets the outcome.
void show_items(const std::filesystem::path& file, GObjectPtr<GAppLaunchContext> context,
                const mode_t& mask, Opener::RevealDone done) {
  struct Reveal {
    std::filesystem::path file;
    GObjectPtr<GAppLaunchContext> context;
    mode_t mask;
    Opener::RevealDone done;

    void open_folder() {
      auto folder = launch_default(file_uri(file.parent_path()), context.get(), mask);
      if (!folder)
        return done(make_error("cannot reveal " + file.string() + ": " + folder.error()));
      done({});
    }
  };
  auto reveal = std::make_unique<Reveal>(Reveal{file, std::move(context), mask, std::move(done)});
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return reveal->open_folder();
  std::string startup_id;
  if (auto manager = file_manager())
    startup_id = facilities::launch_id(reveal->context.get(), manager.get());
  const std::string uri = file_uri(file);
  const gchar* uris[] = {uri.c_str(), nullptr};
  // The bus's own timeout (25 s): long enough for a file manager that the
  // bus has to start first.
  g_dbus_connection_call(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, startup_id.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) return reveal->open_folder();
        reveal->done({});
      },
      reveal.release());
}

class OpenerFacility final : public Opener {
 public:
  std::string name() const override { return "opener"; }
  Result<void> initialize(AppHandle app, const Json&) override {
    app_.emplace(app);
    umask_ = app.runtime().start_environment().umask();
    return {};
  }

  Result<void> open_url(std::string_view url) override {
    if (url.empty()) return make_error("cannot open an empty URL");
    return launch_default(std::string(url), launch_context().get(), umask_);
  }

  Result<void> open_path(const std::filesystem::path& path) override {
    auto canonical = existing_canonical(path);
    if (!canonical) return canonical.failure();
    return launch_default(file_uri(*canonical), launch_context().get(), umask_);
  }

  void reveal_item(const std::filesystem::path& path, RevealDone done) override {
    auto canonical = existing_canonical(path);
    if (!canonical)
      return done(make_error("cannot reveal " + path.string() + ": " + canonical.error()));
    show_items(*canonical, launch_context(), umask_, std::move(done));
  }

  bool handle_command(AppHandle, Invocation& call) override {
    const std::string& command = call.command();
    Result<void> result;
    if (command == "open_url") {
      auto url = string_arg(call, "url");
      if (!url) return true;
      result = open_url(*url);
    } else if (command == "open_path") {
      auto path = string_arg(call, "path");
      if (!path) return true;
      result = open_path(*path);
    } else if (command == "reveal_item_in_dir") {
      auto path = string_arg(call, "path");
      if (!path) return true;
      // Answered once the file manager (or the folder's handler) has.
      std::shared_ptr<Invocation> later = call.answer_later();
      reveal_item(*path, [later](Result<void> revealed) {
        revealed ? later->resolve(nullptr) : later->reject(revealed.error());
      });
      return true;
    } else {
      return false;
    }
    result ? call.resolve(nullptr) : call.reject(result.error());
    return true;
  }

 private:
  // A context for one launch: the display's (once there is a display), and
  // the environment this process was started with.
  GObjectPtr<GAppLaunchContext> launch_context() const {
    GObjectPtr<GAppLaunchContext> display;
    if (app_ && app_->runtime().backend() != nullptr)
      display.reset(app_->runtime().backend()->new_launch_context());
    std::vector<std::string> now;
    gchar** environment = g_get_environ();
    for (gchar** e = environment; *e != nullptr; ++e) now.emplace_back(*e);
    g_strfreev(environment);
    std::vector<EnvironmentChange> changes;
    if (app_) changes = app_->runtime().start_environment().changes_for_child(now);
    return facilities::make_launch_context(std::move(display), changes);
  }

  std::optional<AppHandle> app_;
  // For the programs started for the user: the mask the user started the
  // process with (the window's process narrows its own to 077; see
  // child_environment.h). The narrow one until the facility is initialised.
  mode_t umask_ = 077;
};

}  // namespace

std::unique_ptr<Opener> make_opener() { return std::make_unique<OpenerFacility>(); }

}  // namespace velmaris::shell
