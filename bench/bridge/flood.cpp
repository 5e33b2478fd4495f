// A page with no rights floods the bridge (anyone can publish a page under
// the hosting partner's domain, to which the access table grants nothing).
// Two floods:
//
//   calls:    rounds of 360 calls of 3.9 MiB of JSON that it never awaits
//             (plus a thousand small ones);
//   fragment: the page reloads itself at an address with an 8 MiB fragment
//             and keeps 64 small calls in flight for 20 s.
//
// While it floods, later launches are handed to the running instance one
// after the other.
//
// Figures per run: the UI process's resident memory when the page is ready
// and its peak (VmHWM) once the launches are done, and the exec -> exit time
// of each later launch (the hand-off), beside the same time measured first
// with a quiet page (what starting a process costs on this machine).
// Targets: growth <= 50 MiB, hand-off median <= 100 ms and <= 2x quiet.
//
//   tests/e2e/ns-run <build>/bench/bridge/velmaris-bench-bridge-flood [RUNS] [LAUNCHES]
//   [calls|fragment]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "common/stats.h"
#include "harness.h"

namespace {

using velmaris::bench::percentile;
using velmaris::e2e::Harness;
using velmaris::e2e::Report;

// A "VmRSS:"-like field of /proc/<pid>/status, in KiB.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return 0;
}

// Exec -> exit of `launches` later launches, sorted.
std::vector<double> hand_offs(Harness& h, int launches) {
  std::vector<double> times;
  for (int i = 0; i < launches; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto later = h.run_app();
    const auto end = std::chrono::steady_clock::now();
    if (!later.status.success())
      throw velmaris::e2e::HarnessError("a later launch failed: " + later.err);
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  return times;
}

struct Flood {
  const char* root;         // served at "/" of the service: leads to the flooding page
  const char* ready;        // the report of the flooding page once it runs
  const char* done;         // its last report
  bool until_told = false;  // it floods until the test serves its marker
};

const Flood kCalls{"bridge/to-flood.html", "ready", "flood-done", true};
const Flood kFragment{"bridge/to-fragment-flood.html", "long-address-ready", "long-address"};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int launches = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const std::string kind = argc > 3 ? argv[3] : "calls";
  if (kind != "calls" && kind != "fragment") {
    std::fprintf(stderr, "unknown flood %s (calls or fragment)\n", kind.c_str());
    return 2;
  }
  const Flood& flood = kind == "calls" ? kCalls : kFragment;
  std::printf("flood: %s\n", kind.c_str());
  std::printf("%-4s %10s %10s %10s %9s %10s %10s %10s\n", "run", "ready MiB", "peak MiB", "growth",
              "launches", "median ms", "max ms", "quiet ms");
  try {
    for (int run = 1; run <= runs; ++run) {
      double quiet = 0;
      {
        Harness h;
        h.serve_root("bridge/go.html");
        h.launch();
        h.wait_for_window();
        const std::vector<double> times = hand_offs(h, launches);
        quiet = percentile(times, 0.5);
      }
      Harness h;
      h.serve_root(flood.root);
      h.launch();
      h.wait_for_report(flood.ready, std::chrono::minutes(2));
      const pid_t ui = h.app().pid();
      const long ready = status_kib(ui, "VmRSS:");
      const std::vector<double> handoffs = hand_offs(h, launches);
      const long peak = status_kib(ui, "VmHWM:");
      std::printf("%-4d %10.1f %10.1f %10.1f %9zu %10.1f %10.1f %10.1f\n", run, ready / 1024.0,
                  peak / 1024.0, (peak - ready) / 1024.0, handoffs.size(),
                  percentile(handoffs, 0.5), handoffs.back(), quiet);
      std::fflush(stdout);
      if (flood.until_told) {
        // At least one whole round ran while the launches were handed off.
        h.wait_for_report("flood-round", std::chrono::minutes(10));
        h.serve_root("bridge/go.html", "demo.firebaseapp.com");
      }
      const Report done = h.wait_for_report(flood.done, std::chrono::minutes(10));
      int rounds = 0;
      for (const Report& r : h.reports())
        if (r.kind() == "flood-round") rounds = std::max(rounds, r.body["round"].get<int>());
      if (flood.until_told) std::printf("     rounds: %d\n", rounds);
      std::printf("     answers: %s\n", done.body["counts"].dump().c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
