#include "app/pending_links.h"

#include <iterator>
#include <utility>

namespace velmaris::app {

void PendingLinks::push(std::vector<std::string> links) {
  if (links.empty()) return;
  std::lock_guard lock(mutex_);
  if (links_.empty()) {
    links_ = std::move(links);
    return;
  }
  links_.insert(links_.end(), std::make_move_iterator(links.begin()),
                std::make_move_iterator(links.end()));
}

std::vector<std::string> PendingLinks::take_all() {
  std::vector<std::string> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(links_);
  }
  return taken;
}

}  // namespace velmaris::app
