#include "shell/facilities/opener.h"

#include <gio/gio.h>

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

Result<void> launch_default(const std::string& uri) {
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
      // GIO's text here is a bare "Operation not supported".
      GCharPtr scheme(g_uri_parse_scheme(uri.c_str()));
      return make_error("cannot open " + uri + ": no application is set to open " +
                        (scheme ? std::string(scheme.get()) + ": links" : std::string("it")));
    }
    return make_error("cannot open " + uri + ": " + error_text(error));
  }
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

// The asynchronous form of show_items: when the file manager answers with an
// error, or not at all, the folder is opened instead. Nothing waits for it.
void start_show_items(const std::string& uri, std::string folder_uri) {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) {
    g_app_info_launch_default_for_uri_async(folder_uri.c_str(), nullptr, nullptr, nullptr, nullptr);
    return;
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          g_app_info_launch_default_for_uri_async(folder->c_str(), nullptr, nullptr, nullptr,
                                                  nullptr);
        }
      },
      new std::string(std::move(folder_uri)));
}

class OpenerFacility final : public Opener {
 public:
  std::string name() const override { return "opener"; }
  Result<void> initialize(AppHandle, const Json&) override { return {}; }

  Result<void> open_url(std::string_view url) override {
    if (url.empty()) return make_error("cannot open an empty URL");
    return launch_default(std::string(url));
  }

  Result<void> open_path(const std::filesystem::path& path) override {
    auto canonical = existing_canonical(path);
    if (!canonical) return canonical;
    return launch_default(file_uri(*canonical));
  }

  Result<void> reveal_item(const std::filesystem::path& path) override {
    auto canonical = existing_canonical(path);
    if (!canonical) return make_error("cannot reveal " + path.string() + ": " + canonical.error());
    if (show_items(file_uri(*canonical))) return {};
    // No file manager answered: open the containing folder instead.
    auto folder = launch_default(file_uri(canonical->parent_path()));
    if (!folder) return make_error("cannot reveal " + canonical->string() + ": " + folder.error());
    return {};
  }

  Result<void> start_reveal_item(const std::filesystem::path& path) override {
    auto canonical = existing_canonical(path);
    if (!canonical) return make_error("cannot reveal " + path.string() + ": " + canonical.error());
    start_show_items(file_uri(*canonical), file_uri(canonical->parent_path()));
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
};

}  // namespace

std::unique_ptr<Opener> make_opener() { return std::make_unique<OpenerFacility>(); }

}  // namespace velmaris::shell
