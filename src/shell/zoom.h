// The page zoom: its steps and the level kept in the application's data
// folder between launches.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "support/result.h"

namespace velmaris::shell {

// The zoom levels the keys step through, in percent: 30 % to 300 %.
inline constexpr int kZoomSteps[] = {30,  50,  67,  80,  90,  100, 110,
                                     120, 133, 150, 170, 200, 240, 300};
inline constexpr int kDefaultZoom = 100;

// The next step above / below `percent` (which need not be a step); the
// largest / smallest step stays where it is.
int zoom_in(int percent);
int zoom_out(int percent);

// The file that keeps the level: "zoom-level" in `data_dir`.
std::filesystem::path zoom_file(const std::filesystem::path& data_dir);

// A stored level: a whole percentage between the smallest and the largest
// step, optionally followed by a line break. Anything else is no level.
std::optional<int> parse_zoom(std::string_view text);

// The level stored in `file`; the default level when the file is missing,
// unreadable, not a regular file, too long or holds no level.
int load_zoom(const std::filesystem::path& file);

// Stores `percent` in `file` (written beside it and renamed over it, so a
// crash leaves the old level or the new one). Creates the folder.
Result<void> save_zoom(const std::filesystem::path& file, int percent);

}  // namespace velmaris::shell
