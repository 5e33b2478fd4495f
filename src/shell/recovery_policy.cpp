#include "shell/recovery_policy.h"

#include <algorithm>

namespace velmaris::shell {

RequestMethod request_method(std::string_view http_method) {
  auto equals = [&](std::string_view name) {
    return http_method.size() == name.size() &&
           std::equal(name.begin(), name.end(), http_method.begin(),
                      [](char a, char b) { return a == (b >= 'a' && b <= 'z' ? b - 32 : b); });
  };
  if (http_method.empty() || equals("GET") || equals("HEAD")) return RequestMethod::Get;
  return RequestMethod::Form;
}

Repeat repeat_for(RequestMethod method, PageTrouble trouble, AskedBy asker) {
  if (method == RequestMethod::Get) return Repeat::Resend;
  if (asker == AskedBy::Recovery) {
    // A crashed answer comes back by its address; a 5xx answer, or a form
    // that got none, stays as it is until the user decides.
    return trouble == PageTrouble::Crashed ? Repeat::LoadAddress : Repeat::Keep;
  }
  // The failure view stands in for the answer: trying again loads the
  // address. An answer on screen is sent again only with the user's yes.
  if (trouble == PageTrouble::LoadFailed || trouble == PageTrouble::Crashed)
    return Repeat::LoadAddress;
  return Repeat::AskFirst;
}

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
