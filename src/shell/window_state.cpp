#include "shell/window_state.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "shell/glib_ptr.h"
#include "shell/state_file.h"

namespace velmaris::shell {

namespace {

constexpr const char* kGroup = "Window";
// Three short lines; a file much larger than that is not ours.
constexpr std::size_t kMaxFileBytes = 4096;

}  // namespace

std::filesystem::path window_state_file(const std::filesystem::path& state_dir,
                                        std::string_view label) {
  return state_dir / ("window-" + std::string(label) + ".ini");
}

std::optional<WindowState> parse_window_state(std::string_view text) {
  g_autoptr(GKeyFile) keys = g_key_file_new();
  if (!g_key_file_load_from_data(keys, text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
    return std::nullopt;
  GError* error = nullptr;
  auto side = [&](const char* key) -> std::optional<int> {
    const gint value = g_key_file_get_integer(keys, kGroup, key, &error);
    if (GErrorPtr failed{std::exchange(error, nullptr)}) return std::nullopt;
    if (value < 1 || value > kMaxWindowSide) return std::nullopt;
    return value;
  };
  const auto width = side("width");
  const auto height = side("height");
  const gboolean maximized = g_key_file_get_boolean(keys, kGroup, "maximized", &error);
  if (GErrorPtr failed{error}) return std::nullopt;
  if (!width || !height) return std::nullopt;
  return WindowState{{*width, *height}, maximized != FALSE};
}

std::string format_window_state(const WindowState& state) {
  return std::string("[") + kGroup + "]\nwidth=" + std::to_string(state.inner_size.width) +
         "\nheight=" + std::to_string(state.inner_size.height) +
         "\nmaximized=" + (state.maximized ? "true" : "false") + "\n";
}

std::optional<WindowState> load_window_state(const std::filesystem::path& file) {
  auto text = read_small_regular_file(file, kMaxFileBytes);
  if (!text) return std::nullopt;
  return parse_window_state(*text);
}

Result<void> save_window_state(const std::filesystem::path& file, const WindowState& state) {
  return write_state_file(file, format_window_state(state));
}

LogicalSize fit_window_size(LogicalSize stored, std::optional<LogicalSize> minimum,
                            std::optional<LogicalSize> area) {
  auto fit = [](int side, std::optional<int> low, std::optional<int> high) {
    if (high && *high > 0) side = std::min(side, *high);
    if (low) side = std::max(side, *low);
    return side;
  };
  return {fit(stored.width, minimum ? std::optional(minimum->width) : std::nullopt,
              area ? std::optional(area->width) : std::nullopt),
          fit(stored.height, minimum ? std::optional(minimum->height) : std::nullopt,
              area ? std::optional(area->height) : std::nullopt)};
}

}  // namespace velmaris::shell
