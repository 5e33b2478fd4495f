// The soak run: a long working session in the app's window, inside the
// end-to-end namespace. 1,000 navigations between the service's page and a
// partner's page, 20 bridge calls on every visit of the service's page
// (10,000 in all; the pages hold the numbers); the UI process's RSS and the
// PSS of the app and all its descendants, before (the first page settled)
// and after (the last page settled), the processes and their memory by kind
// at the end, and the run's targets; at every 100th navigation the web
// processes one by one and, from the 100th on, the time a navigation takes
// (compare builds by running two soaks side by side). NAVIGATIONS ends the
// run early: a multiple of 100 from 200 to 1,000 (the figures from
// navigation 100 on need a checkpoint after it).
//
//   tests/e2e/ns-run build/release/bench/soak/velmaris-bench-soak [NAVIGATIONS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/memory.h"
#include "common/watch.h"
#include "harness.h"

namespace {

using namespace velmaris::e2e;
using namespace velmaris::bench;
using namespace std::chrono_literals;

struct Memory {
  double ui_rss_kib = 0;
  double total_pss_kib = 0;
  int processes = 0;
  std::vector<ProcessMemory> detail;  // every process with memory of its own

  int count(const std::string& role) const {
    return static_cast<int>(std::count_if(detail.begin(), detail.end(),
                                          [&](const ProcessMemory& p) { return p.role == role; }));
  }
};

Memory measure(pid_t app) {
  std::vector<std::pair<pid_t, std::string>> processes;
  for (pid_t pid : process_tree(app))
    processes.emplace_back(pid, process_role(pid, app, read_comm(pid), read_cmdline(pid)));
  Memory m;
  for (ProcessMemory& p : read_memory(processes)) {
    if (p.pid == app) m.ui_rss_kib = p.total.rss;
    if (p.total.pss > 0) {
      m.total_pss_kib += p.total.pss;
      ++m.processes;
      m.detail.push_back(std::move(p));
    }
  }
  return m;
}

double mib(double kib) { return kib / 1024; }

// Every web process at a checkpoint, with the checkpoint at which the soak
// first saw it: a pool that turns over shows as new pids, one that grows as
// rising PSS under the same pid.
void print_web_processes(std::FILE* out, const Memory& m, std::map<pid_t, int>& first_seen,
                         int checkpoint) {
  for (const ProcessMemory& p : m.detail) {
    if (p.role != "web") continue;
    const int seen = first_seen.emplace(p.pid, checkpoint).first->second;
    std::fprintf(out, "    web pid %-7d since %5d  PSS %6.1f MiB  USS %6.1f MiB  CPU %6.1f s\n",
                 p.pid, seen, mib(p.total.pss), mib(p.total.uss), p.cpu_ms / 1000);
  }
}

// The processes at the end by kind, then every web process on its own: the
// one showing the page, those the engine keeps for going back and for
// reuse, and any started ahead of need (no page yet: little CPU time and
// memory of its own) tell themselves apart by their CPU time and USS.
void print_census(const Memory& m, std::map<pid_t, int>& first_seen, int checkpoint) {
  std::printf("  processes at the end, by kind:\n");
  std::printf("    %-8s %5s %9s %9s %9s\n", "kind", "count", "RSS MiB", "PSS MiB", "USS MiB");
  for (const char* role : {"UI", "web", "network", "GPU", "sandbox", "other"}) {
    Kib sum;
    for (const ProcessMemory& p : m.detail)
      if (p.role == role) sum += p.total;
    if (m.count(role) == 0) continue;
    std::printf("    %-8s %5d %9.1f %9.1f %9.1f\n", role, m.count(role), mib(sum.rss), mib(sum.pss),
                mib(sum.uss));
  }
  std::printf("    %-8s %5d %9s %9.1f\n", "all", m.processes, "", mib(m.total_pss_kib));
  std::printf("  web processes:\n");
  print_web_processes(stdout, m, first_seen, checkpoint);
}

bool soak_reached(Harness& h, int n) {
  for (const Report& r : h.reports()) {
    if (r.kind() == "soak-error") throw HarnessError("the soak page failed: " + r.body.dump());
    if (r.kind() == "soak" && r.body.value("n", -1) >= n) return true;
  }
  return false;
}

// `navigations`: a multiple of 100, from 200 to the page's 1,000.
int soak(int navigations) {
  constexpr int calls = 20;  // the service page's default
  Harness h;
  h.serve_root("bench/soak-service.html");
  Process& app = h.launch();
  // The first visit reports n=0 and then waits 4 s before it goes on.
  wait_until([&] { return soak_reached(h, 0); }, "the first visit", 120s);
  std::this_thread::sleep_for(2s);
  const Memory before = measure(app.pid());
  const double start = mono_s();
  std::map<pid_t, int> first_seen;
  print_web_processes(stderr, before, first_seen, 0);
  Memory warm;  // after the first 100 navigations: the engine's caches of pages and processes have
                // filled
  double warm_at = start;
  for (int checkpoint = 100; checkpoint < navigations; checkpoint += 100) {
    wait_until([&] { return soak_reached(h, checkpoint); },
               "navigation " + std::to_string(checkpoint), 600s);
    const Memory m = measure(app.pid());
    if (checkpoint == 100) {
      warm = m;
      warm_at = mono_s();
    }
    std::fprintf(
        stderr, "navigation %5d  %6.1f s  UI RSS %7.1f MiB  PSS %7.1f MiB (%d processes, %d web)\n",
        checkpoint, mono_s() - start, mib(m.ui_rss_kib), mib(m.total_pss_kib), m.processes,
        m.count("web"));
    print_web_processes(stderr, m, first_seen, checkpoint);
  }
  wait_until([&] { return soak_reached(h, navigations); }, "the last navigation", 600s);
  const double took = mono_s() - start;
  const double took_warm = mono_s() - warm_at;
  std::this_thread::sleep_for(2s);
  const Memory after = measure(app.pid());
  const int service_visits = navigations / 2 + 1;
  std::printf("Soak: %d navigations, %d bridge calls in %.1f s (%.1f ms a navigation)\n",
              navigations, service_visits * calls, took, took * 1000 / navigations);
  if (navigations > 100)
    std::printf("  from navigation 100: %.1f ms a navigation\n",
                took_warm * 1000 / (navigations - 100));
  auto growth = [](double a, double b) { return a > 0 ? (b - a) * 100 / a : 0; };
  std::printf("  UI process RSS   before %7.1f MiB  after %7.1f MiB  growth %+5.1f %%\n",
              mib(before.ui_rss_kib), mib(after.ui_rss_kib),
              growth(before.ui_rss_kib, after.ui_rss_kib));
  std::printf(
      "  total PSS        before %7.1f MiB  after %7.1f MiB  growth %+5.1f %%  (%d -> %d "
      "processes)\n",
      mib(before.total_pss_kib), mib(after.total_pss_kib),
      growth(before.total_pss_kib, after.total_pss_kib), before.processes, after.processes);
  std::printf("  from navigation 100: UI RSS %+5.1f %%, total PSS %+5.1f %%\n",
              growth(warm.ui_rss_kib, after.ui_rss_kib),
              growth(warm.total_pss_kib, after.total_pss_kib));
  print_census(after, first_seen, navigations);

  struct Target {
    const char* what;
    bool met;
  };
  const Target targets[] = {
      {"web processes alive at the end <= 4", after.count("web") <= 4},
      {"total PSS at the end <= 1.10 x at navigation 100",
       after.total_pss_kib <= 1.10 * warm.total_pss_kib},
      {"total PSS at the end <= 200 MiB", after.total_pss_kib <= 200 * 1024},
      {"UI RSS from navigation 100 <= +3 %", growth(warm.ui_rss_kib, after.ui_rss_kib) <= 3},
  };
  bool ok = true;
  std::printf("  targets:\n");
  for (const Target& t : targets) {
    std::printf("    %-52s %s\n", t.what, t.met ? "met" : "MISSED");
    ok = ok && t.met;
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int navigations = 1000;
  if (argc > 2 || (argc == 2 && (navigations = std::atoi(argv[1])) < 200)) {
    std::fprintf(stderr, "usage: velmaris-bench-soak [NAVIGATIONS]\n");
    return 2;
  }
  try {
    return soak(std::min(navigations, 1000) / 100 * 100);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmaris-bench-soak: %s\n", e.what());
    return 1;
  }
}
