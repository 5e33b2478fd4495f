#include "shell/paths.h"

#include <glib.h>

#include <system_error>

namespace velmaris::shell {

Result<std::filesystem::path> download_dir() {
  std::filesystem::path dir;
  if (const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); named != nullptr && named[0] != '\0') {
    // The XDG user directory when user-dirs.dirs names one.
    dir = named;
  } else {
    // Minimal systems have no user-dirs.dirs: "Downloads" in the home folder.
    const char* home = g_get_home_dir();
    if (home == nullptr || home[0] != '/') return make_error("the home folder is not known");
    dir = std::filesystem::path(home) / "Downloads";
  }
  // A folder that was removed (or never made) is made again.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error("cannot create the folder " + dir.string() + ": " + ec.message());
  if (!std::filesystem::is_directory(dir, ec)) return make_error(dir.string() + " is not a folder");
  return dir;
}

}  // namespace velmaris::shell
