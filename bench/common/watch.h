// Watches a launched program from outside while it starts: which processes
// appear below it and when, when it maps a given library, and when a new
// client connects to the X server. Polls /proc (the benchmark runs in a
// private PID namespace, so /proc lists only the handful of processes of one
// run); the program is not traced and gets no extra environment.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"

namespace velmaris::bench {

// One state of a process below the launched one: a new pid, or a pid whose
// command changed (an exec, or a fork server's child renaming itself).
struct ProcessEvent {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string comm;     // /proc/PID/comm
  std::string cmdline;  // arguments joined with spaces
  double wall_ms = 0;   // first seen
};

class Watch {
 public:
  // `library`: a file name whose first mapping in the root process is timed
  // ("" for none).
  Watch(pid_t root, std::string library);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Stops polling; the results below are stable afterwards.
  void stop();

  const std::vector<ProcessEvent>& events() const { return events_; }
  std::optional<double> library_mapped() const { return library_ms_; }
  std::optional<double> display_connected() const { return display_ms_; }

 private:
  void loop();
  void tick();

  pid_t root_;
  std::string library_;
  pid_t xserver_ = 0;
  int xserver_fds_ = -1;
  std::atomic<bool> stop_{false};
  // Parents of the pids seen so far (a pid belongs to the tree when its
  // parent does) and the last recorded state of each pid of the tree.
  std::map<pid_t, pid_t> parent_;
  std::map<pid_t, ProcessEvent> last_;
  unsigned ticks_ = 0;
  std::vector<ProcessEvent> events_;
  std::optional<double> library_ms_, display_ms_;
  std::thread thread_;
};

// Every pid at or below `root` (by parent pid), root first.
std::vector<pid_t> process_tree(pid_t root);

std::string read_comm(pid_t pid);
std::string read_cmdline(pid_t pid);

}  // namespace velmaris::bench
