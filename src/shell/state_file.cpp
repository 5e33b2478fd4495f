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

Error file_error(const std::string& what, const std::filesystem::path& file, int error) {
  return make_error(what + " " + file.string() + ": " + std::strerror(error));
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::string> read_state_file(const std::filesystem::path& file, std::size_t max_bytes) {
  // O_NONBLOCK: opening a named pipe that nobody writes to returns at once
  // instead of waiting for a writer.
  Fd in{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (in.fd < 0) return file_error("cannot open", file, errno);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return file_error("cannot read the type of", file, errno);
  if (!S_ISREG(st.st_mode)) return make_error(file.string() + " is not a regular file");
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > max_bytes)
    return make_error(file.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  // One byte more than allowed tells a file that grew meanwhile.
  std::string text(max_bytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(in.fd, text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return file_error("cannot read", file, errno);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > max_bytes)
    return make_error(file.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  text.resize(filled);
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
