// When a window tries its page again after a failure: which navigations may
// be repeated and how, the back-off between automatic retries and the budget
// of reloads after engine crashes. Pure decisions and bookkeeping on times
// handed in, so that they are tested without a display.
#pragma once

#include <chrono>
#include <deque>
#include <string_view>

namespace velmaris::shell {

// How the page on screen (or the one that failed) was asked for: by loading
// its address, or by sending a form (POST or any other method but GET),
// which the server may take as an order or a payment each time it arrives.
enum class RequestMethod { Get, Form };

// The request's HTTP method as the engine reports it; none (a document that
// is not from HTTP) counts as a load of the address.
RequestMethod request_method(std::string_view http_method);

// Why the page would be loaded again.
enum class PageTrouble {
  None,         // nothing: the page is on screen as the server sent it
  Unavailable,  // the server answered 502, 503 or 504
  LoadFailed,   // no answer: the failure view shows instead
  Crashed,      // the engine's web process was lost under the page
};

// Who asks for the page again.
enum class AskedBy {
  Recovery,  // our own back-off timer, the network coming back, crash recovery
  User,      // Ctrl+R, F5, the failure view's "Try again"
};

// What may be done.
enum class Repeat {
  Resend,       // repeat the navigation exactly as it was
  LoadAddress,  // load the page's address with GET, without the form
  AskFirst,     // ask the user before the form is sent again
  Keep,         // load nothing: what is on screen stays
};

// A form is never sent again without the user's yes: recovery keeps a
// form's answer on screen, brings a crashed one back by its address, and
// the user's reload asks first.
Repeat repeat_for(RequestMethod method, PageTrouble trouble, AskedBy asker);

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
