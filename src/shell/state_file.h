// The small files in which the app keeps what it remembers between launches
// (zoom level, window size): read with care, since anything may sit at their
// path, and replaced whole, so that a crash leaves the old text or the new.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace velmaris::shell {

// The text of `file` when it is a regular file of at most `max_bytes`.
// Anything else is an error, found without waiting: a missing file, a
// folder, a named pipe or device (opened without blocking and never read),
// or a file that is larger.
Result<std::string> read_state_file(const std::filesystem::path& file, std::size_t max_bytes);

// Writes `text` beside `file` and renames it over `file`. Creates the
// folder when it is missing, as a folder only its owner may enter.
Result<void> write_state_file(const std::filesystem::path& file, std::string_view text);

}  // namespace velmaris::shell
