// The deep links that arrived and that the page has not taken yet.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "shell/facilities/deep_link_core.h"

namespace velmaris::app {

// One per application, kept in the shell's shared state. Appends and swaps
// happen under one mutex, held only for the append or the swap.
//
// Bounded, since any local process can start the application with links: a
// link longer than kMaxLinkBytes is dropped, and a link that would take the
// queue over kMaxQueuedBytes of link text is dropped too; links already
// queued are never evicted. No link of this application comes near 64 KiB,
// and 16 MiB holds hundreds of ordinary links while the page is not there
// to take them.
class PendingLinks {
 public:
  static constexpr std::size_t kMaxLinkBytes = shell::facilities::kMaxLinkBytes;
  static constexpr std::size_t kMaxQueuedBytes = 16u << 20;

  // Appends one batch, in order, in a single critical section, so that a
  // concurrent take_all sees either none or all of it. Returns how many of
  // its links were queued (the others were over the limits).
  std::size_t push(std::vector<std::string> links);
  // Swaps the queue for an empty one and returns what it held, oldest first.
  std::vector<std::string> take_all();

 private:
  std::mutex mutex_;
  std::vector<std::string> links_;
  std::size_t bytes_ = 0;  // link text held in links_
};

}  // namespace velmaris::app
