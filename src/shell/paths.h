#pragma once

#include <filesystem>

#include "support/result.h"

namespace velmaris::shell {

// The user's downloads folder: the XDG user directory, else "Downloads" in
// the home folder; created when absent. An error when neither is known or
// the folder cannot be created.
Result<std::filesystem::path> download_dir();

// Makes `dir` a folder that only its owner can enter: creates it (and its
// missing parents) with mode 0700, or takes an existing folder of this user
// down to 0700 when its mode lets others in. An error when it cannot be
// created, is not a folder, or belongs to another user.
Result<void> make_private_dir(const std::filesystem::path& dir);

}  // namespace velmaris::shell
