#include "shell/download_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "shell/i18n.h"
#include "support/utf8.h"

namespace velmaris::shell {

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::size_t file_name_limit(const std::filesystem::path& folder) {
  errno = 0;
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

Result<PendingDownload> PendingDownload::begin(const std::filesystem::path& destination) {
  if (!destination.is_absolute())
    return make_error(
        _("there is no folder to save it in (the Downloads folder could not be found or created)"));
  const std::string name = destination.filename().string();
  if (!is_plain_file_name(name)) return make_error(_("it has no file name"));
  // No "." or ".." anywhere: the file lands directly inside the folder named.
  for (const auto& part : destination.parent_path().relative_path()) {
    if (part == "." || part == ".." || part.empty()) {
      return make_error(i18n::fill(_("%s is not a plain path"), {destination.string()}));
    }
  }
  const std::filesystem::path folder = destination.parent_path();
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return make_error(i18n::fill(_("the folder %s does not exist"), {folder.string()}));
  }
  // The temporary name fits wherever the final name fits, with room left
  // for the suffix that WebKit adds to it while it writes (".wkdownload").
  constexpr std::string_view kPrefix = ".", kSuffix = ".velmaris-XXXXXX.part";
  constexpr std::size_t kEngineSuffix = 11;
  const std::size_t limit = file_name_limit(folder);
  const std::size_t fixed = kPrefix.size() + kSuffix.size() + kEngineSuffix;
  const std::size_t room = limit > fixed ? limit - fixed : 0;
  const std::string pattern =
      (folder /
       (std::string(kPrefix) + std::string(utf8_prefix(name, room)) + std::string(kSuffix)))
          .string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = mkostemps(buf.data(), 5, O_CLOEXEC);
  if (fd < 0)
    return make_error(i18n::fill(_("no file can be created in %s (%s)"),
                                 {folder.string(), std::strerror(errno)}));
  ::close(fd);
  return PendingDownload(std::filesystem::path(buf.data()), destination);
}

Result<void> PendingDownload::commit() {
  if (!open_) return make_error("the download was already finished");
  int rc = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
    // File systems without RENAME_NOREPLACE: a hard link also refuses an
    // existing name.
    rc = ::link(temp_.c_str(), final_.c_str());
    if (rc == 0) ::unlink(temp_.c_str());
  }
  if (rc != 0) {
    const int err = errno;
    discard();
    if (err == EEXIST)
      return make_error(i18n::fill(_("a file named %s already exists in %s"),
                                   {final_.filename().string(), final_.parent_path().string()}));
    return make_error(
        i18n::fill(_("it could not be moved to %s (%s)"), {final_.string(), std::strerror(err)}));
  }
  open_ = false;
  return {};
}

void PendingDownload::discard() {
  if (!open_) return;
  ::unlink(temp_.c_str());
  open_ = false;
}

PendingDownload::PendingDownload(PendingDownload&& other) noexcept
    : temp_(std::move(other.temp_)), final_(std::move(other.final_)), open_(other.open_) {
  other.open_ = false;
}

PendingDownload& PendingDownload::operator=(PendingDownload&& other) noexcept {
  if (this != &other) {
    discard();
    temp_ = std::move(other.temp_);
    final_ = std::move(other.final_);
    open_ = other.open_;
    other.open_ = false;
  }
  return *this;
}

PendingDownload::~PendingDownload() { discard(); }

}  // namespace velmaris::shell
