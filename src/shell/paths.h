#pragma once

#include <filesystem>

#include "support/result.h"

namespace velmaris::shell {

// The user's downloads folder: the XDG user directory, else "Downloads" in
// the home folder; created when absent. An error when neither is known or
// the folder cannot be created.
Result<std::filesystem::path> download_dir();

}  // namespace velmaris::shell
