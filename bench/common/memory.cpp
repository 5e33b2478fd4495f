/*
 * Parses /proc text into memory figures and sorts processes and mappings into named groups.
 * read_memory walks smaps from top to bottom: a header line sets the current mapping name, and the
 * Rss, Pss and Private lines below it are added under that name and to the process total. It
 * stores raw mapping names and the role it is given; process_role and mapping_category are
 * separate string matchers that it does not call.
 */
#include "memory.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace velmaris::bench {

namespace {

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

bool is_mapping_header(const std::string& line) {
  // "start-end perms offset dev inode [name]": the first word holds a '-'
  // and no ':', unlike the "Key: value" lines.
  auto space = line.find(' ');
  if (space == std::string::npos) return false;
  auto first = line.substr(0, space);
  return first.find('-') != std::string::npos && first.find(':') == std::string::npos;
}

// Five words are read off the header and getline takes the rest, so a path with spaces in it stays
// whole.
std::string mapping_name(const std::string& header) {
  std::istringstream in(header);
  std::string range, perms, offset, dev, inode;
  in >> range >> perms >> offset >> dev >> inode;
  std::string name;
  std::getline(in, name);
  auto start = name.find_first_not_of(' ');
  name = start == std::string::npos ? "" : name.substr(start);
  if (name.empty()) return "[anon]";
  // Anonymous files of differing names share one key. mapping_category compares with this exact
  // text.
  if (name.rfind("/memfd:", 0) == 0) return "[memfd]";
  // The kernel adds this suffix once a mapped file has been unlinked or replaced; cutting it files
  // the memory under the plain path.
  if (auto deleted = name.find(" (deleted)"); deleted != std::string::npos) name.resize(deleted);
  return name;
}

}  // namespace

std::string process_role(pid_t pid, pid_t root, const std::string& comm,
                         const std::string& cmdline) {
  // Tested first, so the root is "UI" whatever its name or arguments.
  if (pid == root) return "UI";
  // The kernel keeps 15 characters of a process name, hence the cut-off spellings here and below;
  // a full name would not match.
  if (comm.rfind("WebKitWebProces", 0) == 0 || cmdline.find("--type=renderer") != std::string::npos)
    return "web";
  if (comm.rfind("WebKitNetworkPr", 0) == 0 || cmdline.find("NetworkService") != std::string::npos)
    return "network";
  if (comm.rfind("WebKitGPUProces", 0) == 0 ||
      cmdline.find("--type=gpu-process") != std::string::npos)
    return "GPU";
  if (comm == "bwrap" || comm == "xdg-dbus-proxy") return "sandbox";
  return "other";
}

const std::vector<std::string>& mapping_categories() {
  // These spellings must stay equal to the strings mapping_category returns.
  static const std::vector<std::string> kOrder{"our code",
                                               "GTK",
                                               "web engine",
                                               "fonts and ICU data",
                                               "graphics (Mesa)",
                                               "other libraries",
                                               "anonymous (heap, JS, caches)",
                                               "shared memory",
                                               "other files"};
  return kOrder;
}

// The first match wins, so order matters: "/usr/lib/libgtk-4.so.1" also contains ".so" and must
// meet the GTK test before the general library one.
std::string mapping_category(const std::string& name) {
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  const std::string base = name.substr(name.rfind('/') + 1);
  if (base == "velmaris" || base.rfind("libvelmaris", 0) == 0) return "our code";
  if (contains(name, "libgtk-") || contains(name, "libgdk") || contains(name, "libadwaita"))
    return "GTK";
  if (contains(name, "libwebkit") || contains(name, "libjavascriptcore") ||
      contains(name, "WebKit") || contains(name, "/chromium/") || contains(name, "libwpe"))
    return "web engine";
  if (contains(name, "libicudata") || contains(name, "icudtl") || contains(name, "/fonts/") ||
      contains(name, "fontconfig") || contains(name, ".ttf") || contains(name, ".otf"))
    return "fonts and ICU data";
  if (contains(name, "libLLVM") || contains(name, "/dri/") || contains(name, "mesa") ||
      contains(name, "gallium") || contains(name, "libGL") || contains(name, "libEGL") ||
      contains(name, "libgbm"))
    return "graphics (Mesa)";
  if (contains(name, ".so")) return "other libraries";
  // Must precede the bracket test, which would take "[memfd]" for anonymous memory.
  if (name == "[memfd]" || contains(name, "/dev/shm") || contains(name, "SYSV"))
    return "shared memory";
  // front() needs a non-empty name; mapping_name ensures that by returning "[anon]" for unnamed
  // mappings.
  if (name.front() == '[') return "anonymous (heap, JS, caches)";
  return "other files";
}

double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // Fields after the command: state (3) ... utime (14), stime (15).
  const auto close = line.rfind(')');
  // The command may itself hold spaces or parentheses, so counting starts after the last ')'. A
  // vanished process leaves the line empty and ends here.
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  // Both times are in clock ticks: 150 ticks at 100 per second give 1500 ms.
  return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<ProcessMemory> read_memory(
    const std::vector<std::pair<pid_t, std::string>>& processes) {
  std::vector<ProcessMemory> out;
  for (const auto& [pid, role] : processes) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    // A process that has exited is left out, so the result can be shorter than the input.
    if (!in) continue;
    ProcessMemory pm;
    pm.pid = pid;
    pm.role = role;
    {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::getline(comm, pm.comm);
      pm.cpu_ms = cpu_ms(pid);
    }
    std::string line, current = "[anon]";
    while (std::getline(in, line)) {
      if (is_mapping_header(line)) {
        current = mapping_name(line);
        continue;
      }
      std::istringstream s(line);
      std::string key;
      double kib = 0;
      s >> key >> kib;
      // One field is set per line and the rest stay 0, so adding k touches one sum. Private_Clean
      // 4 and Private_Dirty 8 thus make a USS of 12.
      Kib k;
      if (key == "Rss:")
        k.rss = kib;
      else if (key == "Pss:")
        k.pss = kib;
      else if (key == "Private_Clean:" || key == "Private_Dirty:")
        k.uss = kib;
      else
        continue;
      pm.by_mapping[current] += k;
      pm.total += k;
    }
    // Drops processes with no resident memory, such as one whose smaps opened but was empty.
    if (pm.total.rss > 0) out.push_back(std::move(pm));
  }
  return out;
}

}  // namespace velmaris::bench
