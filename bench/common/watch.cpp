/*
 * Samples /proc from a background thread, pausing about a millisecond between ticks. Each tick
 * learns the parents of new pids, grows the tree from the root, and appends an event when a
 * process's name or arguments differ from its last recorded state. The same tick stamps, once
 * each, the library's first mapping and the X server's first extra descriptor. The thread writes
 * these results without a lock, so read them after stop() has joined it.
 */
#include "watch.h"

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace velmaris::bench {

namespace {

// Files in /proc report no useful size, so this reads up to the limit and trims to what arrived. A
// file that cannot be opened gives an empty string.
std::string read_all(const std::string& path, std::size_t limit = 1 << 16) {
  std::ifstream in(path, std::ios::binary);
  std::string out(limit, '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end && !*end && pid > 0) out.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  return out;
}

pid_t parent_of(pid_t pid) {
  std::string line = read_all("/proc/" + std::to_string(pid) + "/stat", 1024);
  auto close = line.rfind(')');
  // -1 stands for a process that is gone; it matches no pid, so such an entry joins no tree.
  if (close == std::string::npos || close + 4 > line.size()) return -1;
  std::istringstream rest(line.substr(close + 2));
  char state = 0;
  long ppid = -1;
  rest >> state >> ppid;
  return static_cast<pid_t>(ppid);
}

// The count includes "." and "..", so 3 open descriptors give 5; it serves for comparing counts
// with each other.
int count_fds(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int n = 0;
  while (readdir(dir)) ++n;
  closedir(dir);
  return n;
}

}  // namespace

std::string read_comm(pid_t pid) {
  std::string s = read_all("/proc/" + std::to_string(pid) + "/comm", 64);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string read_cmdline(pid_t pid) {
  std::string s = read_all("/proc/" + std::to_string(pid) + "/cmdline", 4096);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  for (char& c : s)
    if (c == '\0') c = ' ';
  return s;
}

// The list grows while it is walked, which reaches grandchildren too; an index stays valid when
// push_back reallocates.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (pid_t pid : all_pids()) parent[pid] = parent_of(pid);
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const auto& [pid, ppid] : parent)
      if (ppid == out[i]) out.push_back(pid);
  return out;
}

Watch::Watch(pid_t root, std::string library) : root_(root), library_(std::move(library)) {
  for (pid_t pid : all_pids())
    if (read_comm(pid) == "Xvfb") xserver_ = pid;
  // The baseline is taken before the thread starts, so only a rise after this point counts as a
  // connection.
  if (xserver_ > 0) xserver_fds_ = count_fds(xserver_);
  thread_ = std::thread([this] { loop(); });
}

Watch::~Watch() { stop(); }

// Can be called again, as the destructor does: after the first join the thread is no longer
// joinable.
void Watch::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void Watch::loop() {
  while (!stop_) {
    tick();
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
  }
}

void Watch::tick() {
  ++ticks_;
  auto& parent = parent_;
  auto& last = last_;
  const double now = wall_ms();
  std::map<pid_t, bool> in_tree;
  for (pid_t pid : all_pids()) {
    // The parent is read once and kept, so a process whose parent exits later stays in the tree
    // despite its new parent pid.
    auto it = parent.find(pid);
    if (it == parent.end()) it = parent.emplace(pid, parent_of(pid)).first;
  }
  in_tree[root_] = true;
  // Passes repeat until one adds nothing, because the map is in pid order and a child can have a
  // lower pid than its parent.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent)
      if (!in_tree.contains(pid) && in_tree.contains(ppid)) {
        in_tree[pid] = true;
        grew = true;
      }
  }
  for (const auto& [pid, _] : in_tree) {
    // Entries of parent_ are not erased, so pids that have exited still come through here.
    std::string comm = read_comm(pid);
    if (comm.empty()) continue;  // gone
    auto seen = last.find(pid);
    const std::string* parent_cmdline = nullptr;
    if (auto p = last.find(parent[pid]); p != last.end() && pid != root_)
      parent_cmdline = &p->second.cmdline;
    // Read the arguments when the pid is new, its command changed, or it
    // still shows its parent's (forked, not yet renamed or exec'd); and every
    // 10th tick, for fork servers whose children rename themselves later.
    const bool fresh = seen == last.end() || seen->second.comm != comm ||
                       (parent_cmdline && seen->second.cmdline == *parent_cmdline) ||
                       ticks_ % 10 == 0;
    if (!fresh) continue;
    ProcessEvent ev{pid, pid == root_ ? 0 : parent[pid], comm, read_cmdline(pid), now};
    // A reread that finds nothing new, as on the 10th ticks, adds no event.
    if (seen != last.end() && seen->second.comm == ev.comm && seen->second.cmdline == ev.cmdline)
      continue;
    last[pid] = ev;
    events_.push_back(std::move(ev));
  }
  // The maps file is read only until the library is found, which also keeps the first time.
  if (!library_.empty() && !library_ms_) {
    if (read_all("/proc/" + std::to_string(root_) + "/maps", 1 << 22).find(library_) !=
        std::string::npos)
      library_ms_ = now;
  }
  if (xserver_ > 0 && !display_ms_ && count_fds(xserver_) > xserver_fds_) display_ms_ = now;
}

}  // namespace velmaris::bench
