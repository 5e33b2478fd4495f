#include "shell/child_environment.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <utility>

extern char** environ;

namespace velmaris::shell {

namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

Vars parse(const std::vector<std::string>& entries) {
  Vars vars;
  for (const std::string& entry : entries) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    vars.try_emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return vars;
}

// The process's file-creation mask, read from the kernel's record, which
// leaves the mask as it is (setting it to read it would change it for a
// moment under the feet of other threads).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

}  // namespace

StartEnvironment StartEnvironment::capture() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return StartEnvironment(entries, current_umask());
}

StartEnvironment::StartEnvironment(const std::vector<std::string>& entries, mode_t umask)
    : umask_(umask) {
  for (auto& [name, value] : parse(entries)) vars_.emplace_back(name, std::move(value));
}

bool StartEnvironment::launch_only(std::string_view name) {
  return name == "DESKTOP_STARTUP_ID" || name == "XDG_ACTIVATION_TOKEN";
}

std::vector<EnvironmentChange> StartEnvironment::changes_for_child(
    const std::vector<std::string>& now_entries) const {
  const Vars now = parse(now_entries);
  Vars start;
  for (const auto& [name, value] : vars_) {
    if (!launch_only(name)) start.emplace(name, value);
  }
  std::vector<EnvironmentChange> changes;
  // Both maps are in name order: one merge walk.
  auto s = start.begin();
  auto n = now.begin();
  while (s != start.end() || n != now.end()) {
    if (n == now.end() || (s != start.end() && s->first < n->first)) {
      changes.push_back({s->first, s->second});  // unset here since: the user's value
      ++s;
    } else if (s == start.end() || n->first < s->first) {
      changes.push_back({n->first, std::nullopt});  // set here: ours alone
      ++n;
    } else {
      if (s->second != n->second) changes.push_back({s->first, s->second});
      ++s;
      ++n;
    }
  }
  return changes;
}

}  // namespace velmaris::shell
