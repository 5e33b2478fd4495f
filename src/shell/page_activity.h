// What one web view's page has been doing, as far as user actions go: which
// navigations follow a user action, the top-level document it shows, and
// which downloads the user started. Platform-neutral: the backend feeds it
// the engine's events, in the order the engine reports them.
//
// A user action (a click, a key press) is used once. It lets the navigation
// it started leave for the desktop, or, when that navigation loads in the
// window, the redirects of that same load in the top-level frame; after one
// hand-off it is spent. Redirects of other frames, or of a later load, never
// inherit it: the engine does not say which frame a redirect belongs to, so
// a redirect counts as the top-level load's own only when it leads where
// that load now goes (the engine moves the top-level frame's address to a
// redirect's target before it asks about it). Nor does the engine say which
// navigation a top-level load that starts belongs to: the first one to start
// after a clicked navigation was allowed takes the click (a click whose
// navigation loads in a frame may so pass to a top-level load that a script
// starts at the same moment; it is still used once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace velmaris::shell {

class PageActivity {
 public:
  // How many decided navigations are remembered for downloads.
  static constexpr std::size_t kRemembered = 32;

  // Whether the navigation to `uri` that the engine asks about follows a
  // user action. `user_gesture` is what the engine says of it; `redirect`,
  // whether it is a redirect of a navigation decided before; `main_frame_uri`,
  // the top-level frame's address at that moment.
  bool gesture_for(std::string_view uri, bool user_gesture, bool redirect,
                   std::string_view main_frame_uri) const;
  // The decision on that navigation: `gesture` as gesture_for() gave it,
  // `allowed` whether it loads in the window (a refused one that followed a
  // user action has used it).
  void decided(std::string_view uri, bool gesture, bool redirect, bool allowed);

  // The top-level frame started loading (the engine's provisional load),
  // and committed the new document at `uri`.
  void main_load_started();
  void main_load_committed(std::string_view uri);

  // The address of the document the top-level frame shows ("" before the
  // first), and a number that changes with every new document.
  const std::string& document_address() const { return document_address_; }
  std::uint64_t document() const { return document_; }

  // Whether a download of `uri` that starts now was asked for by the user:
  // the last navigation decided for `uri` followed a user action.
  bool user_started(std::string_view uri) const;

 private:
  // A non-redirect navigation that followed a user action loads in the
  // window; the top-level load that starts next takes the action over.
  bool clicked_ = false;
  // The top-level load under way was started by a user action that no
  // hand-off has used yet.
  bool main_load_gesture_ = false;
  std::string document_address_;
  std::uint64_t document_ = 0;
  std::deque<std::pair<std::string, bool>> recent_;  // decided navigations, oldest first
};

}  // namespace velmaris::shell
