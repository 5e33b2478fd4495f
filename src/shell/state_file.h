// Reading the small files the application keeps in its data and state
// folders (the zoom level, the window's state). Whatever is found at such a
// path is read only when it is a plain file of a sensible size: a FIFO, a
// device, a folder or a symbolic link there must neither block start-up nor
// feed the program an unbounded amount of data. They are replaced whole, so
// that a crash leaves the old text or the new.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace velmaris::shell {

// The whole content of `file` when it is a regular file of at most
// `max_bytes` bytes; an error otherwise (missing, a symbolic link, not a
// regular file, larger, or unreadable). Opens without following a final
// symbolic link and without blocking, so it returns at once whatever the
// path names.
Result<std::string> read_small_regular_file(const std::filesystem::path& file,
                                            std::size_t max_bytes);

// Writes `text` beside `file` and renames it over `file`. Creates the
// folder when it is missing, as a folder only its owner may enter.
Result<void> write_state_file(const std::filesystem::path& file, std::string_view text);

}  // namespace velmaris::shell
