// Which navigations the main window may load, and which links go to the
// desktop's default browser or mail client instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "shell/facilities/opener.h"
#include "support/url.h"

namespace velmaris::app {

// Hosts the window may show over https: the exact hosts, and every host
// that ends with one of the suffixes (each begins with ".", so only
// subdomains match).
struct AllowList {
  std::vector<std::string> exact_hosts;
  std::vector<std::string> suffixes;
};

// The allow-list of this build: the sign-in partner's main domain and the
// host of `web_origin` as exact hosts; the partner domains as suffixes.
AllowList make_allow_list(const url::Url& web_origin);

// True exactly for https and mailto URLs: the ones that may be handed to the
// desktop for opening.
bool can_open_externally(const url::Url& url);

// Hand-offs to the desktop that no user action asked for, counted for one
// window: at most kMaxUnasked within any kPeriod, so that a page cannot
// start the desktop's browser or mail client over and over on its own.
// Used on the main thread only.
class HandOffLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxUnasked = 3;
  static constexpr Clock::duration kPeriod = std::chrono::seconds(10);

  explicit HandOffLimit(std::function<Clock::time_point()> now = Clock::now)
      : now_(std::move(now)) {}
  // Counts one unasked hand-off and returns true, or returns false (and
  // counts nothing) when the limit is reached.
  bool take();

 private:
  std::function<Clock::time_point()> now_;
  std::deque<Clock::time_point> recent_;  // times of the counted hand-offs, oldest first
};

// Returns true to let the web view load `url`. Web and mail links that the
// window must not load are handed to `opener` (its failure is ignored) and
// refused: always when the navigation follows a user action
// (`user_gesture`), otherwise within `limit`. Every other scheme, and every
// hand-off over the limit, is refused silently.
bool decide_navigation(const url::Url& url, bool user_gesture, const AllowList& allow,
                       shell::Opener& opener, HandOffLimit& limit);

}  // namespace velmaris::app
