#include "shell/page_activity.h"

#include <algorithm>
#include <utility>

namespace velmaris::shell {

bool PageActivity::gesture_for(std::string_view uri, bool user_gesture, bool redirect,
                               std::string_view main_frame_uri) const {
  if (!redirect) return user_gesture;
  return main_load_gesture_ && !uri.empty() && uri == main_frame_uri;
}

void PageActivity::decided(std::string_view uri, bool gesture, bool redirect, bool allowed) {
  if (recent_.size() >= kRemembered) recent_.pop_front();
  recent_.emplace_back(std::string(uri), gesture);
  if (!redirect) {
    // Only a click whose navigation loads here hands its action on to the
    // load; one that was handed to the desktop has used it.
    if (gesture && allowed) clicked_ = true;
    return;
  }
  if (gesture && !allowed) main_load_gesture_ = false;
}

void PageActivity::main_load_started() {
  // The engine gives no address for the load that starts (the view still
  // shows the last committed one): the clicked navigation's load is the one
  // that starts next.
  main_load_gesture_ = std::exchange(clicked_, false);
}

void PageActivity::main_load_committed(std::string_view uri) {
  main_load_gesture_ = false;
  document_address_ = std::string(uri);
  ++document_;
}

bool PageActivity::user_started(std::string_view uri) const {
  auto it = std::find_if(recent_.rbegin(), recent_.rend(),
                         [&](const auto& navigation) { return navigation.first == uri; });
  return it != recent_.rend() && it->second;
}

}  // namespace velmaris::shell
