#include "shell/zoom.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "shell/state_file.h"

namespace velmaris::shell {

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
  // A level is at most three digits and a line break.
  auto text = read_small_regular_file(file, 8);
  if (!text) return kDefaultZoom;
  return parse_zoom(*text).value_or(kDefaultZoom);
}

Result<void> save_zoom(const std::filesystem::path& file, int percent) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return make_error("cannot create " + file.parent_path().string() + ": " + ec.message());
  std::filesystem::path temp = file;
  temp += "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << percent << '\n';
    out.close();
    if (!out) {
      std::filesystem::remove(temp, ec);
      return make_error("cannot write " + temp.string());
    }
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return make_error("cannot replace " + file.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace velmaris::shell
