// The deep links that arrived and that the page has not taken yet.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace velmaris::app {

// One per application, kept in the shell's shared state. Appends and swaps
// happen under one mutex, held only for the append or the swap.
class PendingLinks {
 public:
  // Appends one batch, in order, in a single critical section, so that a
  // concurrent take_all sees either none or all of it.
  void push(std::vector<std::string> links);
  // Swaps the queue for an empty one and returns what it held, oldest first.
  std::vector<std::string> take_all();

 private:
  std::mutex mutex_;
  std::vector<std::string> links_;
};

}  // namespace velmaris::app
