#include "shell/recovery_policy.h"

#include <algorithm>

namespace velmaris::shell {

std::chrono::seconds RetryBackoff::next() {
  constexpr unsigned kCapShift = 6;  // 2^6 = 64 > 60
  const unsigned shift = std::min(attempts_, kCapShift);
  if (attempts_ < kCapShift) ++attempts_;
  return std::min(std::chrono::seconds(1u << shift), std::chrono::seconds(60));
}

CrashResponse CrashBudget::on_crash(Clock::time_point now) {
  while (!crashes_.empty() && now - crashes_.front() >= kWindow) crashes_.pop_front();
  crashes_.push_back(now);
  const auto n = static_cast<unsigned>(crashes_.size());
  if (n > kMaxReloads) {
    // The failure view takes over; the user's next try starts with a full
    // budget.
    crashes_.clear();
    return {.give_up = true};
  }
  if (n == 1) return {};
  return {.delay = std::chrono::seconds(1u << (n - 2))};
}

}  // namespace velmaris::shell
