// Start-up benchmark: where the time from exec to the demo page's first
// `load` event goes, and where the memory of the whole process tree is 2 s
// after that load, for the app and for peer programs (surf, and Chromium in
// app mode when installed) on the same page in the same run.
//
// Runs inside the end-to-end namespace (same hosts, CA, Xvfb and local
// service as the tests):
//
//   tests/e2e/ns-run build/release/bench/startup/velmaris-bench-startup [--events] [RUNS]
//   [PROGRAM...]
//
// PROGRAM: velmaris, surf, chromium (default: velmaris and every installed
// peer), or NAME=PATH for another build of the app (e.g. to compare a change
// with the build before it in one run). --events prints every process
// state the watch saw, per run. Each run gets fresh HOME/XDG folders, its own session bus and
// service; runs of the programs alternate so that drift hits all alike.
//
// Everything is observed from outside the program: processes and mappings
// in /proc, X clients in the X server's /proc entry, the session bus through
// a monitor, requests in the service's log, and the page's own navigation
// and paint timing reported back to the service. The program is not traced
// and gets no extra environment.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/memory.h"
#include "common/stats.h"
#include "common/watch.h"
#include "harness.h"

namespace {

using namespace velmaris::e2e;
using namespace velmaris::bench;
using namespace std::chrono_literals;

// The steps of the timeline, in the order they normally happen.
const std::vector<std::string>& steps() {
  // These strings are also the keys of Sample::at. A step recorded under any other spelling would
  // not reach the table, and its row here would show "-".
  static const std::vector<std::string> kSteps{"exec returned",
                                               "session bus connected",
                                               "single-instance decision",
                                               "backend module mapped",
                                               "display connected",
                                               "network process started",
                                               "sandbox helper started",
                                               "web process started",
                                               "navigation started (page)",
                                               "request sent (page)",
                                               "request at the service",
                                               "response start (page)",
                                               "response end (page)",
                                               "stylesheet at the service",
                                               "first script at the service",
                                               "second script at the service",
                                               "DOMContentLoaded",
                                               "first paint",
                                               "load"};
  return kSteps;
}

struct Sample {
  // A step that was not seen has no entry, rather than a zero; print_timeline() tells "*" and "-"
  // from that.
  std::map<std::string, double> at;  // step -> ms since the launch call
  std::vector<ProcessMemory> memory;
  Kib total;
};

// Decides which peers join the default list. Without PATH in the environment it looks in /usr/bin
// and /bin.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Times of the first new connection and of the app's name on the bus, from
// the default output of dbus-monitor ("... time=SECONDS.MICROS ... member=X"
// lines, arguments indented below).
void read_bus_log(const std::string& log, Sample& s, double start) {
  // A message is one unindented header line followed by its indented arguments. `time`,
  // `name_change` and `arg` are set by the header and hold for the argument lines up to the next
  // one.
  std::istringstream in(log);
  std::string line;
  double time = 0;
  bool name_change = false;
  int arg = 0;
  std::string name;
  while (std::getline(in, line)) {
    if (auto t = line.find(" time="); t != std::string::npos && line[0] != ' ') {
      // The 6 skips " time=" itself. The log has seconds and the timeline milliseconds, so 12.5
      // becomes 12500, on the same clock as `start`.
      time = std::strtod(line.c_str() + t + 6, nullptr) * 1000.0;
      name_change = line.find("member=NameOwnerChanged") != std::string::npos;
      arg = 0;
      // Hello is the first call a client makes on the bus. Those before `start`, such as the
      // monitor's own, are left out, and only the first one after it counts.
      if (line.find("member=Hello") != std::string::npos &&
          !s.at.contains("session bus connected") && time >= start)
        s.at["session bus connected"] = time - start;
      continue;
    }
    if (!name_change) continue;
    auto q = line.find("string \"");
    if (q == std::string::npos) continue;
    std::string value = line.substr(q + 8);
    if (!value.empty() && value.back() == '"') value.pop_back();
    if (arg == 0) name = value;
    // NameOwnerChanged carries the name, the old owner and the new owner, as arguments 0, 1 and 2.
    // A new owner that is not empty means the name was taken; when a name is given up, argument 2
    // is empty and the line is passed over.
    if (arg == 2 && name == VELMARIS_BENCH_IDENTIFIER && !value.empty() && time >= start &&
        !s.at.contains("single-instance decision"))
      s.at["single-instance decision"] = time - start;
    ++arg;
  }
}

// The page reports wall-clock milliseconds, so subtracting `start` puts them on the timeline. A
// key that is absent or not a number leaves the step unset instead of recording a false time.
void set_page_step(Sample& s, const std::string& step, const Json& body, const char* key,
                   double start) {
  if (auto it = body.find(key); it != body.end() && it->is_number())
    s.at[step] = it->get<double>() - start;
}

// A program to measure: a peer, the app under test, or another build of it.
struct Program {
  // Also the key under which main() collects the samples, and the column heading in the tables.
  std::string name;
  std::string app_path;  // another build of the app ("" otherwise)
  // Tells measure() whether to have the watch look for the app's backend module; for a peer it
  // passes an empty name.
  bool is_app() const { return name == "velmaris" || !app_path.empty(); }
};

bool show_events = false;  // --events: print every process state seen

// Runs the program once in a harness of its own. The order matters: the service and the bus
// monitor stand ready before the launch, the watch runs from the launch until 2 s after the load,
// and only then are the logs, reports and memory gathered. A page that does not report its load
// within 120 s ends the measurement.
Sample measure(const Program& program) {
  const std::string& name = program.name;
  Harness h;
  h.serve_root("demo/index.html");
  const bool chromium = name == "chromium";
  if (chromium) {
    // Chromium trusts certificates from the profile's NSS database only.
    const std::string db = "sql:" + (h.home() / ".pki/nssdb").string();
    const char* ca = std::getenv("VELMARIS_E2E_CA");
    if (ca == nullptr)
      throw HarnessError("VELMARIS_E2E_CA is not set (run through tests/e2e/ns-run)");
    // The folder must exist before certutil can create the database in it, and the database before
    // the certificate can be added. "C,," trusts the certificate as an authority for TLS servers
    // only.
    h.run({"mkdir", "-p", (h.home() / ".pki/nssdb").string()});
    h.run({"certutil", "-N", "-d", db, "--empty-password"});
    h.run({"certutil", "-A", "-d", db, "-n", "velmaris-test-ca", "-t", "C,,", "-i", ca});
  }
  Process& monitor = h.spawn({"dbus-monitor", "--session"});
  // Messages sent before the monitor is attached would be lost, so the launch waits until the
  // monitor's output shows its own connection.
  wait_until([&] { return monitor.out().find("NameAcquired") != std::string::npos; },
             "the bus monitor", 20s);

  // The zero of the timeline, taken right before the launch. It has to be wall-clock time because
  // the page, the service and the bus log, all in other processes, are compared with it.
  double start = wall_ms();
  Process* proc = nullptr;
  if (name == "velmaris") {
    proc = &h.launch();
  } else if (!program.app_path.empty()) {
    proc = &h.spawn({program.app_path});
  } else if (name == "surf") {
    proc = &h.spawn({"surf", Harness::service_url("/")});
  } else {
    proc =
        &h.spawn({"chromium", "--no-sandbox", "--disable-gpu", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--user-data-dir=" + (h.work() / "chromium-profile").string(),
                  "--app=" + Harness::service_url("/")});
  }
  Sample s;
  s.at["exec returned"] = wall_ms() - start;
  Watch watch(proc->pid(), program.is_app() ? "libvelmaris-gtk.so" : "");
  const Report load = h.wait_for_report("demo-load", 120s);
  // Gives the tree time to settle and the paint report time to arrive. The summary's headings
  // promise memory and CPU time at 2 s after load, so a change here must be made there too.
  std::this_thread::sleep_for(2s);
  watch.stop();

  for (const ProcessEvent& ev : watch.events()) {
    const std::string role = process_role(ev.pid, proc->pid(), ev.comm, ev.cmdline);
    if (show_events)
      std::fprintf(stderr, "  %8.1f ms  pid %d (parent %d) %-8s %s: %.160s\n", ev.wall_ms - start,
                   ev.pid, ev.parent, role.c_str(), ev.comm.c_str(), ev.cmdline.c_str());
    // Other roles, such as "UI" or "GPU", have no step of their own and give "". Where several
    // processes share a role, the first event counts: web processes at 310 and 480 ms record 310.
    const std::string step = role == "network"   ? "network process started"
                             : role == "web"     ? "web process started"
                             : role == "sandbox" ? "sandbox helper started"
                                                 : "";
    if (!step.empty() && !s.at.contains(step)) s.at[step] = ev.wall_ms - start;
  }
  // The watch may not have seen the mapping or the display connection, as with a peer that has no
  // backend module; the step then stays out of the map.
  if (auto t = watch.library_mapped()) s.at["backend module mapped"] = *t - start;
  if (auto t = watch.display_connected()) s.at["display connected"] = *t - start;
  read_bus_log(monitor.out(), s, start);

  set_page_step(s, "load", load.body, "wall", start);
  set_page_step(s, "navigation started (page)", load.body, "navigationStart", start);
  set_page_step(s, "request sent (page)", load.body, "requestStart", start);
  set_page_step(s, "response start (page)", load.body, "responseStart", start);
  set_page_step(s, "response end (page)", load.body, "responseEnd", start);
  set_page_step(s, "DOMContentLoaded", load.body, "domContentLoaded", start);
  // The paint comes in a report of its own, apart from the load. Should there be several, the last
  // one stands, since set_page_step() overwrites.
  for (const Report& r : h.reports())
    if (r.kind() == "demo-paint") set_page_step(s, "first paint", r.body, "wall", start);
  // The page and its subresources, in the order the parser finds them.
  const std::pair<const char*, const char*> kRequests[] = {
      {"/", "request at the service"},
      {"/demo/demo.css", "stylesheet at the service"},
      {"/common/report.js", "first script at the service"},
      {"/demo/demo.js", "second script at the service"}};
  for (const Request& r : h.requests()) {
    // Keeps the first request for each path from the launch on; a later repeat of the same path
    // does not move the step.
    if (r.time_ms < start) continue;
    for (const auto& [path, step] : kRequests)
      if (r.path == path && !s.at.contains(step)) s.at[step] = r.time_ms - start;
  }

  // The tree is walked afresh instead of being taken from the watch's events, so processes that
  // have ended by now do not count.
  std::vector<std::pair<pid_t, std::string>> processes;
  for (pid_t pid : process_tree(proc->pid()))
    processes.emplace_back(pid, process_role(pid, proc->pid(), read_comm(pid), read_cmdline(pid)));
  s.memory = read_memory(processes);
  // PSS splits shared pages among their users, so its sum is a fair size for the tree. RSS counts
  // a shared page in full for every process that maps it, so its sum comes out higher.
  for (const ProcessMemory& pm : s.memory) s.total += pm.total;
  return s;
}

double mib(double kib) { return kib / 1024; }

// Median over runs of f(sample).
template <typename F>
double median_of(const std::vector<Sample>& runs, F f) {
  // Each figure gets its own median, so two figures in one table row may come from different runs.
  std::vector<double> v;
  for (const Sample& s : runs) v.push_back(f(s));
  return median(v);
}

void print_timeline(const std::vector<std::string>& programs,
                    std::map<std::string, std::vector<Sample>>& samples) {
  std::printf(
      "\nTimeline: ms from the launch call, median over runs (* = not seen in every run, - = "
      "never)\n\n");
  std::printf("%-28s", "step");
  for (const auto& p : programs) std::printf(" %12s", p.c_str());
  std::printf("\n");
  for (const std::string& step : steps()) {
    std::printf("%-28s", step.c_str());
    for (const auto& p : programs) {
      // Only the runs that saw the step enter the median. If 5 of 7 did, the cell shows the median
      // of those 5 with a star.
      std::vector<double> v;
      for (const Sample& s : samples[p])
        if (auto it = s.at.find(step); it != s.at.end()) v.push_back(it->second);
      if (v.empty()) {
        std::printf(" %12s", "-");
      } else {
        // The number takes 11 columns and the mark one, which lines up with the 12 columns of the
        // headings and of "-".
        std::printf(" %11.1f%s", median(v), v.size() < samples[p].size() ? "*" : " ");
      }
    }
    std::printf("\n");
  }
}

void print_summary(const std::vector<std::string>& programs,
                   std::map<std::string, std::vector<Sample>>& samples) {
  std::printf(
      "\nStart-up to load and memory of the whole tree 2 s after load: median (min - max);\n"
      "CPU: user + system time of the processes alive then, from exec to 2 s after load\n\n");
  std::printf("%-12s %26s %26s %9s %9s %6s %8s\n", "program", "start-up ms", "PSS MiB", "RSS MiB",
              "USS MiB", "procs", "CPU ms");
  std::map<std::string, std::pair<double, double>> med;
  for (const auto& p : programs) {
    // Start-up times and PSS are kept as lists because the row shows their range as well. There
    // must be at least one run, as the smallest and largest elements are dereferenced; main() sees
    // to that.
    std::vector<double> t, m;
    for (const Sample& s : samples[p]) {
      t.push_back(s.at.contains("load") ? s.at.at("load") : 0);
      m.push_back(mib(s.total.pss));
    }
    med[p] = {median(t), median(m)};
    std::printf(
        "%-12s %8.1f (%6.1f - %6.1f) %8.1f (%6.1f - %6.1f) %9.1f %9.1f %6.0f %8.0f\n", p.c_str(),
        med[p].first, *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()),
        med[p].second, *std::min_element(m.begin(), m.end()), *std::max_element(m.begin(), m.end()),
        median_of(samples[p], [](const Sample& s) { return mib(s.total.rss); }),
        median_of(samples[p], [](const Sample& s) { return mib(s.total.uss); }),
        median_of(samples[p], [](const Sample& s) { return static_cast<double>(s.memory.size()); }),
        median_of(samples[p], [](const Sample& s) {
          double ms = 0;
          for (const ProcessMemory& pm : s.memory) ms += pm.cpu_ms;
          return ms;
        }));
  }
  if (programs.size() > 1) {
    std::printf("\nRatios of medians (%s / peer):", programs[0].c_str());
    for (std::size_t i = 1; i < programs.size(); ++i) {
      const auto& p = programs[i];
      // The first program is the one compared: 400 ms against a peer's 800 ms prints 0.50, so a
      // value below 1 favours the first program.
      std::printf("  %s: start-up %.2f, PSS %.2f;", p.c_str(),
                  med[programs[0]].first / med[p].first, med[programs[0]].second / med[p].second);
    }
    std::printf("\n");
  }
}

void print_memory(const std::string& program, const std::vector<Sample>& runs) {
  static const std::vector<std::string> kRoles{"UI", "web", "network", "GPU", "sandbox", "other"};
  // The pointer to member picks the figure, so one function serves RSS, PSS and USS.
  auto role_sum = [](const Sample& s, const std::string& role, double Kib::*field) {
    double sum = 0;
    for (const ProcessMemory& pm : s.memory)
      if (pm.role == role) sum += pm.total.*field;
    return sum;
  };
  std::printf("\nMemory of %s by process, MiB, median over runs\n\n", program.c_str());
  std::printf("%-10s %6s %9s %9s %9s %9s\n", "process", "count", "RSS", "PSS", "USS", "CPU ms");
  for (const std::string& role : kRoles) {
    double count = median_of(runs, [&](const Sample& s) {
      return static_cast<double>(
          std::count_if(s.memory.begin(), s.memory.end(),
                        [&](const ProcessMemory& pm) { return pm.role == role; }));
    });
    // The count is a median too, so a role seen in a minority of runs is dropped: present in 3 of
    // 7 runs, its median is 0.
    if (count == 0) continue;
    std::printf("%-10s %6.0f %9.1f %9.1f %9.1f %9.0f\n", role.c_str(), count,
                mib(median_of(runs, [&](const Sample& s) { return role_sum(s, role, &Kib::rss); })),
                mib(median_of(runs, [&](const Sample& s) { return role_sum(s, role, &Kib::pss); })),
                mib(median_of(runs, [&](const Sample& s) { return role_sum(s, role, &Kib::uss); })),
                median_of(runs, [&](const Sample& s) {
                  double ms = 0;
                  for (const ProcessMemory& pm : s.memory)
                    if (pm.role == role) ms += pm.cpu_ms;
                  return ms;
                }));
  }

  std::printf("\nPSS of %s by kind of mapping, MiB, median over runs\n\n", program.c_str());
  std::printf("%-30s", "kind");
  for (const std::string& role : kRoles) std::printf(" %8s", role.c_str());
  std::printf(" %8s\n", "total");
  for (const std::string& category : mapping_categories()) {
    // A null role sums over all processes. The total column is the median of the runs' totals and
    // need not equal the sum of the row: with UI 1, 2, 9 and web 9, 1, 2 the medians are 2 and 2,
    // but the totals 10, 3, 11 have the median 10.
    auto sum = [&](const Sample& s, const std::string* role) {
      double kib = 0;
      for (const ProcessMemory& pm : s.memory)
        if (!role || pm.role == *role)
          for (const auto& [name, k] : pm.by_mapping)
            if (mapping_category(name) == category) kib += k.pss;
      return kib;
    };
    std::printf("%-30s", category.c_str());
    for (const std::string& role : kRoles)
      std::printf(" %8.1f", mib(median_of(runs, [&](const Sample& s) { return sum(s, &role); })));
    std::printf(" %8.1f\n", mib(median_of(runs, [&](const Sample& s) { return sum(s, nullptr); })));
  }

  // The largest mappings of the run with the median total PSS.
  std::vector<const Sample*> sorted;
  // Sorts pointers, so the samples are neither copied nor reordered.
  for (const Sample& s : runs) sorted.push_back(&s);
  std::sort(sorted.begin(), sorted.end(),
            [](auto* a, auto* b) { return a->total.pss < b->total.pss; });
  // One real run is shown, because medians of single mappings would mix runs. With 7 runs this is
  // the fourth smallest; with an even number it is the upper of the middle two, the third of 4.
  const Sample& mid = *sorted[sorted.size() / 2];
  struct Row {
    std::string role, name;
    Kib k;
  };
  std::vector<Row> rows;
  // One row per process and mapping: a library mapped by two processes appears twice, each time
  // with that process's share.
  for (const ProcessMemory& pm : mid.memory)
    for (const auto& [name, k] : pm.by_mapping) rows.push_back({pm.role, name, k});
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.k.pss > b.k.pss; });
  std::printf("\nLargest mappings of %s (run with the median PSS), MiB\n\n", program.c_str());
  std::printf("%-8s %8s %8s %8s  %s\n", "process", "PSS", "RSS", "USS", "mapping");
  for (std::size_t i = 0; i < rows.size() && i < 15; ++i)
    std::printf("%-8s %8.1f %8.1f %8.1f  %s\n", rows[i].role.c_str(), mib(rows[i].k.pss),
                mib(rows[i].k.rss), mib(rows[i].k.uss), rows[i].name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::vector<Program> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--events") {
      show_events = true;
    } else if (arg == "velmaris" || arg == "surf" || arg == "chromium") {
      // Programs are measured and shown in the order given, and the first becomes the reference
      // for the ratios.
      programs.push_back({arg, ""});
    } else if (auto eq = arg.find('='); eq != std::string::npos && eq > 0) {
      // The text before "=" must not be empty, as it is the program's name in the tables; "=PATH"
      // falls through to the usage message.
      programs.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
    } else if (std::atoi(arg.c_str()) > 0) {
      // Only a positive number gets here; "0" or an unknown word ends in the usage message, so
      // there is at least one run for the medians.
      runs = std::atoi(arg.c_str());
    } else {
      std::cerr << "usage: velmaris-bench-startup [--events] [RUNS] "
                   "[velmaris|surf|chromium|NAME=PATH ...]\n";
      return 2;
    }
  }
  if (programs.empty()) {
    programs.push_back({"velmaris", ""});
    if (on_path("surf")) programs.push_back({"surf", ""});
    // certutil is required as well, because measure() uses it to make Chromium accept the
    // service's certificate.
    if (on_path("chromium") && on_path("certutil")) programs.push_back({"chromium", ""});
  }
  // Keyed by name, so each build given as NAME=PATH needs a NAME of its own to keep its runs
  // apart.
  std::map<std::string, std::vector<Sample>> samples;
  try {
    // One unmeasured round first: fills the page cache for all alike.
    for (const auto& p : programs) measure(p);
    // The programs take turns within each run, A B A B rather than A A B B, so a machine that
    // slows down over time affects them evenly. An error in any run ends the benchmark before the
    // tables are printed.
    for (int i = 0; i < runs; ++i)
      for (const auto& p : programs) {
        Sample s = measure(p);
        // Progress goes to stderr and leaves stdout to the tables; -1 stands for a step that was
        // not seen.
        std::fprintf(
            stderr,
            "run %d %-9s GET / at %7.1f ms, load at %7.1f ms, PSS %7.1f MiB (%zu processes)\n",
            i + 1, p.name.c_str(),
            s.at.contains("request at the service") ? s.at["request at the service"] : -1.0,
            s.at.contains("load") ? s.at["load"] : -1.0, mib(s.total.pss), s.memory.size());
        samples[p.name].push_back(std::move(s));
      }
  } catch (const std::exception& e) {
    std::cerr << "velmaris-bench-startup: " << e.what() << "\n";
    return 1;
  }
  std::printf("\n%d runs each; load average at the end: ", runs);
  // The load average lets the reader judge whether other work disturbed the timings. The line is
  // printed as the kernel gives it, with its own line end.
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char buf[128] = {};
    if (std::fgets(buf, sizeof buf, f)) std::printf("%s", buf);
    std::fclose(f);
  }
  std::vector<std::string> names;
  for (const Program& p : programs) names.push_back(p.name);
  print_summary(names, samples);
  print_timeline(names, samples);
  for (const auto& p : names) print_memory(p, samples[p]);
  return 0;
}
