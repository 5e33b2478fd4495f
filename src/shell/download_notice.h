// The desktop notice about downloads that failed. Failures close together
// share one notice, replaced as more fail ("3 downloads failed"), so that a
// page cannot raise a notice per download; and the only text in it that a
// page chose is the file name, shortened.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velmaris::shell {

// `name` cut to at most `max_chars` characters, the last of them "…" when
// it was cut. Invalid UTF-8 is repaired first.
std::string shortened_name(std::string_view name, std::size_t max_chars);

class FailedDownloadNotice {
 public:
  using Clock = std::chrono::steady_clock;
  // Failures less than this apart are counted in one notice.
  static constexpr Clock::duration kTogether = std::chrono::seconds(30);
  static constexpr std::size_t kMaxNameChars = 48;
  // The id of the one notice, so that each replaces the previous one.
  static constexpr std::string_view kId = "download-failed";

  struct Text {
    std::string title;
    std::string body;
  };

  explicit FailedDownloadNotice(std::function<Clock::time_point()> now = Clock::now)
      : now_(std::move(now)) {}

  // Counts one failed download, known as `name`, that failed because of
  // `reason` (our own words), and returns the notice to show.
  Text failed(std::string_view name, std::string_view reason);

 private:
  std::function<Clock::time_point()> now_;
  std::size_t count_ = 0;
  Clock::time_point last_{};
};

}  // namespace velmaris::shell
