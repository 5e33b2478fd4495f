// Memory of one process tree, read from /proc/PID/smaps: per process RSS,
// PSS and USS (private clean + private dirty), and PSS per mapped file or
// kind of anonymous memory, sorted into what it is (our code, the toolkit,
// the web engine, font and ICU data, ...).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace velmaris::bench {

struct Kib {
  double rss = 0, pss = 0, uss = 0;
  Kib& operator+=(const Kib& o) {
    rss += o.rss;
    pss += o.pss;
    uss += o.uss;
    return *this;
  }
};

struct ProcessMemory {
  pid_t pid = 0;
  std::string role;  // see process_role
  std::string comm;
  Kib total;
  double cpu_ms = 0;                      // user + system time so far
  std::map<std::string, Kib> by_mapping;  // file path, or "[heap]", "[anon]", ...
};

// The part a process plays below the program started as `root`: "UI" (the
// root itself), "web", "network", "GPU", "sandbox" (the engine's sandbox
// launcher and its bus proxy, one or more for each sandboxed process) or
// "other".
std::string process_role(pid_t pid, pid_t root, const std::string& comm,
                         const std::string& cmdline);

// User + system CPU time of `pid` so far, in ms (0 once it is gone).
double cpu_ms(pid_t pid);

// `role` names the process's part in the program (see ProcessMemory::role).
std::vector<ProcessMemory> read_memory(const std::vector<std::pair<pid_t, std::string>>& processes);

// The kind of a mapping's name: "our code", "GTK", "web engine", "fonts and
// ICU data", "graphics (Mesa)", "other libraries", "anonymous (heap, JS,
// caches)", "shared memory", "other files".
std::string mapping_category(const std::string& name);

// The order in which the categories are printed.
const std::vector<std::string>& mapping_categories();

}  // namespace velmaris::bench
