#include "shell/facilities/opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "shell/facilities/command_args.h"
#include "shell/glib_ptr.h"

namespace velmaris::shell {

namespace {

// How long the file manager may take to answer ShowItems before the
// containing folder is opened instead. Long enough for a file manager that
// D-Bus has to start, short enough not to stall the main loop for long.
constexpr int kShowItemsTimeoutMs = 5000;

// The file-creation mask the user started the program with: the window's
// process narrows its own to 077 once the toolkit starts (its web engine
// writes the user's private website data), and a program started for the
// user must not inherit that. Read from the kernel's record, which leaves
// the mask as it is.
mode_t user_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// In the started program, after fork and before exec.
void restore_umask(gpointer mask) { ::umask(*static_cast<const mode_t*>(mask)); }

// Opens `uri` with the desktop's default handler of its scheme (of its file
// type for a file), as g_app_info_launch_default_for_uri does, with
// `mask` as the started program's umask.
Result<void> launch_default(const std::string& uri, const mode_t& mask) {
  g_autoptr(GError) error = nullptr;
  GCharPtr scheme(g_uri_parse_scheme(uri.c_str()));
  GObjectPtr<GAppInfo> app;
  if (scheme && g_ascii_strcasecmp(scheme.get(), "file") != 0)
    app.reset(g_app_info_get_default_for_uri_scheme(scheme.get()));
  if (!app) {
    GObjectPtr<GFile> file(g_file_new_for_uri(uri.c_str()));
    app.reset(g_file_query_default_handler(file.get(), nullptr, &error));
  }
  if (!app) {
    if (error == nullptr || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
      // GIO's text here is a bare "Operation not supported".
      return make_error("cannot open " + uri + ": no application is set to open " +
                        (scheme ? std::string(scheme.get()) + ": links" : std::string("it")));
    }
    return make_error("cannot open " + uri + ": " + error_text(error));
  }
  GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
  const bool launched =
      G_IS_DESKTOP_APP_INFO(app.get())
          ? g_desktop_app_info_launch_uris_as_manager(
                G_DESKTOP_APP_INFO(app.get()), &uris, nullptr, G_SPAWN_SEARCH_PATH, restore_umask,
                const_cast<mode_t*>(&mask), nullptr, nullptr, &error)
          : g_app_info_launch_uris(app.get(), &uris, nullptr, &error);
  if (!launched) return make_error("cannot open " + uri + ": " + error_text(error));
  return {};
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

Result<void> show_items(const std::string& uri) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return make_error("no session bus: " + error_text(error));
  const gchar* uris[] = {uri.c_str(), nullptr};
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
  if (reply == nullptr) return make_error(error_text(error));
  return {};
}

// What start_show_items opens when the file manager does not answer.
struct Fallback {
  std::string folder_uri;
  mode_t mask;
};

// The asynchronous form of show_items: when the file manager answers with an
// error, or not at all, the folder is opened instead. Nothing waits for it.
void start_show_items(const std::string& uri, std::string folder_uri, const mode_t& mask) {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) {
    (void)launch_default(folder_uri, mask);
    return;
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Fallback> fallback(static_cast<Fallback*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) (void)launch_default(fallback->folder_uri, fallback->mask);
      },
      new Fallback{std::move(folder_uri), mask});
}

class OpenerFacility final : public Opener {
 public:
  // Made before the window's toolkit starts, while the process still has
  // the user's umask.
  OpenerFacility() : umask_(user_umask()) {}

  std::string name() const override { return "opener"; }
  Result<void> initialize(AppHandle, const Json&) override { return {}; }

  Result<void> open_url(std::string_view url) override {
    if (url.empty()) return make_error("cannot open an empty URL");
    return launch_default(std::string(url), umask_);
  }

  Result<void> open_path(const std::filesystem::path& path) override {
    auto canonical = existing_canonical(path);
    if (!canonical) return canonical;
    return launch_default(file_uri(*canonical), umask_);
  }

  Result<void> reveal_item(const std::filesystem::path& path) override {
    auto canonical = existing_canonical(path);
    if (!canonical) return make_error("cannot reveal " + path.string() + ": " + canonical.error());
    if (show_items(file_uri(*canonical))) return {};
    // No file manager answered: open the containing folder instead.
    auto folder = launch_default(file_uri(canonical->parent_path()), umask_);
    if (!folder) return make_error("cannot reveal " + canonical->string() + ": " + folder.error());
    return {};
  }

  Result<void> start_reveal_item(const std::filesystem::path& path) override {
    auto canonical = existing_canonical(path);
    if (!canonical) return make_error("cannot reveal " + path.string() + ": " + canonical.error());
    start_show_items(file_uri(*canonical), file_uri(canonical->parent_path()), umask_);
    return {};
  }

  bool handle_command(AppHandle, Invocation& call) override {
    const std::string& command = call.command();
    Result<void> result;
    if (command == "open_url") {
      auto url = facilities::string_arg(call, "url");
      if (!url) return true;
      result = open_url(*url);
    } else if (command == "open_path" || command == "reveal_item_in_dir") {
      auto path = facilities::string_arg(call, "path");
      if (!path) return true;
      result = command == "open_path" ? open_path(*path) : reveal_item(*path);
    } else {
      return false;
    }
    result ? call.resolve(nullptr) : call.reject(result.error());
    return true;
  }

 private:
  const mode_t umask_;  // for the programs started for the user
};

}  // namespace

std::unique_ptr<Opener> make_opener() { return std::make_unique<OpenerFacility>(); }

}  // namespace velmaris::shell
