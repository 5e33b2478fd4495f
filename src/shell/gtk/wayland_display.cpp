#include "shell/gtk/wayland_display.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velmaris::shell::gtk {

namespace fs = std::filesystem;

Result<void> settle_wayland_display(const std::string& identifier) {
  const char* value = g_getenv("WAYLAND_DISPLAY");
  if (value == nullptr || value[0] != '/') return {};
  const fs::path socket = fs::path(value).lexically_normal();
  std::error_code ec;
  const fs::path runtime = fs::weakly_canonical(g_get_user_runtime_dir(), ec);
  if (ec)
    return make_error("cannot use WAYLAND_DISPLAY=" + socket.string() + ": no runtime folder");

  // Inside the runtime folder: the same socket, named relative to it.
  const fs::path real = fs::weakly_canonical(socket, ec);
  if (!ec) {
    const fs::path inside = real.lexically_relative(runtime);
    if (!inside.empty() && *inside.begin() != ".." && inside != ".") {
      g_setenv("WAYLAND_DISPLAY", inside.c_str(), TRUE);
      return {};
    }
  }

  // Elsewhere: a link in the runtime folder, replaced in one step so that a
  // link left by an earlier run never stands in the way.
  const std::string name = identifier + "-wayland";
  const fs::path link = runtime / name;
  const fs::path temporary = runtime / (name + "." + std::to_string(getpid()));
  ::unlink(temporary.c_str());
  if (::symlink(socket.c_str(), temporary.c_str()) != 0 ||
      ::rename(temporary.c_str(), link.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return make_error("cannot use WAYLAND_DISPLAY=" + socket.string() +
                      ": the web engine reaches the compositor only " +
                      "through the runtime folder " + runtime.string() +
                      ", and no link can be made there (" + std::strerror(err) + ")");
  }
  g_setenv("WAYLAND_DISPLAY", name.c_str(), TRUE);
  return {};
}

}  // namespace velmaris::shell::gtk
