#include "shell/zoom.h"

#include <charconv>
#include <iterator>
#include <string>

#include "shell/state_file.h"

namespace velmaris::shell {

namespace {
// A level, a line break, and room for a little more that is then refused.
constexpr std::size_t kMaxZoomFileBytes = 8;
}  // namespace

int zoom_in(int percent) {
  for (int step : kZoomSteps) {
    if (step > percent) return step;
  }
  return std::end(kZoomSteps)[-1];
}

int zoom_out(int percent) {
  for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it) {
    if (*it < percent) return *it;
  }
  return kZoomSteps[0];
}

std::filesystem::path zoom_file(const std::filesystem::path& data_dir) {
  return data_dir / "zoom-level";
}

std::optional<int> parse_zoom(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < kZoomSteps[0] || value > std::end(kZoomSteps)[-1]) return std::nullopt;
  return value;
}

int load_zoom(const std::filesystem::path& file) {
  auto text = read_small_regular_file(file, kMaxZoomFileBytes);
  if (!text) return kDefaultZoom;
  return parse_zoom(*text).value_or(kDefaultZoom);
}

Result<void> save_zoom(const std::filesystem::path& file, int percent) {
  return write_state_file(file, std::to_string(percent) + "\n");
}

}  // namespace velmaris::shell
