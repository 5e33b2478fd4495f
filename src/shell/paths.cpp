#include "shell/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace velmaris::shell {

Result<std::filesystem::path> download_dir() {
  std::filesystem::path dir;
  if (const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      named != nullptr && named[0] != '\0') {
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

Result<void> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return make_error("cannot create " + dir.parent_path().string() + ": " + ec.message());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return make_error("cannot create " + dir.string() + ": " + std::strerror(errno));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return make_error("cannot open the folder " + dir.string() + ": " + std::strerror(errno));
  struct stat st {};
  Result<void> done;
  if (::fstat(fd, &st) != 0) {
    done = make_error("cannot read the mode of " + dir.string() + ": " + std::strerror(errno));
  } else if (st.st_uid != ::geteuid()) {
    done = make_error(dir.string() + " belongs to another user");
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    done = make_error("cannot make " + dir.string() + " private: " + std::strerror(errno));
  }
  ::close(fd);
  return done;
}

}  // namespace velmaris::shell
