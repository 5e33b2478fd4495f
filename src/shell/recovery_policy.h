// When a window tries its page again after a failure: the back-off between
// automatic retries and the budget of reloads after engine crashes. Pure
// bookkeeping on times handed in, so that it is tested without a display.
#pragma once

#include <chrono>
#include <deque>

namespace velmaris::shell {

// Delays between automatic retries: 1, 2, 4 ... seconds, at most 60.
class RetryBackoff {
 public:
  // The delay before the next retry; each call doubles the following one.
  std::chrono::seconds next();
  // After a successful load: the next failure starts again at 1 s.
  void reset() { attempts_ = 0; }

 private:
  unsigned attempts_ = 0;
};

// What to do after the page's engine process crashed or was lost.
struct CrashResponse {
  bool give_up = false;               // stop reloading: show the failure view
  std::chrono::milliseconds delay{};  // otherwise, reload after this long
};

// Reloads after crashes: the first crash reloads at once, each further crash
// within the window waits 1, 2, 4 ... s, and the crash that exceeds the
// budget gives up (and starts over with a full budget for the user's next
// try). Crashes older than the window are forgotten.
class CrashBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr unsigned kMaxReloads = 4;

  CrashResponse on_crash(Clock::time_point now);
  // The user asked for the page again: start with a full budget.
  void reset() { crashes_.clear(); }

 private:
  std::deque<Clock::time_point> crashes_;
};

}  // namespace velmaris::shell
