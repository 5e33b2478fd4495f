#include "app/pending_links.h"

#include <utility>

namespace velmaris::app {

std::size_t PendingLinks::push(std::vector<std::string> links) {
  std::erase_if(links, [](const std::string& link) { return link.size() > kMaxLinkBytes; });
  if (links.empty()) return 0;
  std::lock_guard lock(mutex_);
  std::size_t queued = 0;
  for (auto& link : links) {
    if (link.size() > kMaxQueuedBytes - bytes_) continue;
    bytes_ += link.size();
    links_.push_back(std::move(link));
    ++queued;
  }
  return queued;
}

std::vector<std::string> PendingLinks::take_all() {
  std::vector<std::string> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(links_);
    bytes_ = 0;
  }
  return taken;
}

}  // namespace velmaris::app
