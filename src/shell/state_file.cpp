#include "shell/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "shell/paths.h"

namespace velmaris::shell {

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::string> read_small_regular_file(const std::filesystem::path& file,
                                            std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer. O_NOFOLLOW: the program never puts a link there.
  Fd in{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC)};
  if (in.fd < 0) return make_error("cannot open " + file.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0)
    return make_error("cannot read the type of " + file.string() + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return make_error(file.string() + " is not a regular file");
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > max_bytes)
    return make_error(file.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  // The size may change while reading: read at most one byte more than
  // allowed to tell.
  std::string text(max_bytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(in.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error("cannot read " + file.string() + ": " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes)
    return make_error(file.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  text.resize(got);
  return text;
}

Result<void> write_state_file(const std::filesystem::path& file, std::string_view text) {
  if (file.has_parent_path()) {
    if (auto made = make_private_dir(file.parent_path()); !made) return made;
  }
  std::error_code ec;
  std::filesystem::path temp = file;
  temp += "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      std::filesystem::remove(temp, ec);
      return make_error("cannot write " + temp.string());
    }
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return make_error("cannot replace " + file.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace velmaris::shell
