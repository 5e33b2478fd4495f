// Writing a download without ever replacing an existing file: the web view
// writes into a fresh private temporary file in the destination's folder,
// which is moved to the final name only when the download has succeeded,
// atomically and only if that name is still free.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace velmaris::shell {

// True for a name that can be a file directly inside a folder: not empty,
// not "." or "..", without "/" or NUL.
bool is_plain_file_name(std::string_view name);

// The longest file name, in bytes, that the file system holding `folder`
// takes (255 when it cannot be asked).
std::size_t file_name_limit(const std::filesystem::path& folder);

class PendingDownload {
 public:
  // Checks that `destination` is an absolute path naming a plain file name
  // directly inside an existing folder, and creates the temporary file
  // (".<name>.velmaris-XXXXXX.part", created exclusively, mode 0600) beside it.
  // The name in the temporary name is shortened at a character boundary when
  // the whole (and the web engine's own suffix on it) would not fit the file
  // system's name limit.
  static Result<PendingDownload> begin(const std::filesystem::path& destination);

  const std::filesystem::path& temp_path() const { return temp_; }
  const std::filesystem::path& final_path() const { return final_; }

  // Moves the temporary file to the final path unless something exists
  // there; then the download fails, the temporary file is removed and the
  // existing file is left as it was.
  Result<void> commit();
  // Removes the temporary file (failed or cancelled download).
  void discard();

  PendingDownload(PendingDownload&& other) noexcept;
  PendingDownload& operator=(PendingDownload&& other) noexcept;
  PendingDownload(const PendingDownload&) = delete;
  PendingDownload& operator=(const PendingDownload&) = delete;
  // Removes the temporary file if it was neither committed nor discarded.
  ~PendingDownload();

 private:
  PendingDownload(std::filesystem::path temp, std::filesystem::path final_path)
      : temp_(std::move(temp)), final_(std::move(final_path)) {}
  std::filesystem::path temp_;
  std::filesystem::path final_;
  bool open_ = true;  // the temporary file is ours to remove
};

}  // namespace velmaris::shell
