// The size and maximised state a window had when it was last closed, kept
// in the application's state folder and given back at the next launch. The
// position is not kept: on Wayland a window has none it could know, and on
// X11 the window is centred as at its first launch. Full screen is not kept
// either: a window never opens full screen.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/window.h"
#include "support/result.h"

namespace velmaris::shell {

struct WindowState {
  LogicalSize inner_size;  // the size the window has when it is not maximised
  bool maximized = false;
  friend bool operator==(const WindowState& a, const WindowState& b) {
    return a.inner_size.width == b.inner_size.width && a.inner_size.height == b.inner_size.height &&
           a.maximized == b.maximized;
  }
};

// Sides above this are no size a window was ever given (X11 and GDK stop at
// 32767 pixels): a file holding one is damaged.
inline constexpr int kMaxWindowSide = 32767;

// The file that keeps the state of the window `label` (a name of our own,
// not text from outside): "window-<label>.ini" in `state_dir`.
std::filesystem::path window_state_file(const std::filesystem::path& state_dir,
                                        std::string_view label);

// A key file with a [Window] group holding width and height (whole numbers
// from 1 to kMaxWindowSide) and maximized (true or false). Anything else, a
// missing key included, is no state.
std::optional<WindowState> parse_window_state(std::string_view text);
std::string format_window_state(const WindowState& state);

// The state kept in `file`; none when the file is missing, unreadable, not a
// regular file, too large or damaged.
std::optional<WindowState> load_window_state(const std::filesystem::path& file);
Result<void> save_window_state(const std::filesystem::path& file, const WindowState& state);

// The inner size to open a window at, from a stored one: no larger than
// `area` (what the monitor leaves for windows, less the window's own frame)
// and no smaller than `minimum`, which wins where the area is smaller still.
LogicalSize fit_window_size(LogicalSize stored, std::optional<LogicalSize> minimum,
                            std::optional<LogicalSize> area);

}  // namespace velmaris::shell
