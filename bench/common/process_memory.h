// Memory of a process tree, read from /proc: for benchmarks that run the app
// inside the end-to-end namespace.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velmaris::bench {

// Every process's parent.
inline std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end || pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    out[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
  }
  closedir(dir);
  return out;
}

// `root` and all its descendants.
inline std::vector<pid_t> tree(pid_t root) {
  auto ppid = parents();
  std::vector<pid_t> out{root};
  for (size_t i = 0; i < out.size(); ++i)
    for (const auto& [pid, parent] : ppid)
      if (parent == out[i]) out.push_back(pid);
  return out;
}

// A field of /proc/<pid>/<file> in KiB ("Pss:" of smaps_rollup, "VmRSS:" of
// status); 0 when the process is gone.
inline double proc_kib(pid_t pid, const char* file, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string key;
  double value = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    s >> key >> value;
    if (key == field) return value;
  }
  return 0;
}

inline double pss_kib(pid_t pid) { return proc_kib(pid, "smaps_rollup", "Pss:"); }
inline double rss_kib(pid_t pid) { return proc_kib(pid, "status", "VmRSS:"); }

}  // namespace velmaris::bench
