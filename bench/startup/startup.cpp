// Start-up benchmark: from exec to the first `load` event of the demo page,
// and the summed PSS of the browser process and all its descendants (the
// WebKit network and web processes, their sandbox helpers) 2 s after that
// load, for the app and for surf on the same page in the same run.
//
// Runs inside the end-to-end namespace (same hosts, CA, Xvfb and local
// service as the tests):
//
//   tests/e2e/ns-run build/release/bench/startup/velmaris-bench-startup [RUNS]
//
// Each run gets fresh HOME/XDG folders, its own session bus and service.
// Runs of the two programs alternate so that drift hits both alike.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/process_memory.h"
#include "harness.h"

namespace {

using namespace velmaris::e2e;
using namespace velmaris::bench;
using namespace std::chrono_literals;

struct Sample {
  double request_ms = 0;  // exec -> the service sees GET /
  double startup_ms = 0;
  double pss_kib = 0;
  int processes = 0;
};

double wall_ms() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

Sample measure(const std::string& name) {
  Harness h;
  h.serve_root("demo/index.html");
  double start = 0;
  Process* proc = nullptr;
  if (name == "velmaris") {
    start = wall_ms();
    proc = &h.launch();
  } else {
    start = wall_ms();
    proc = &h.spawn({"surf", Harness::service_url("/")});
  }
  const Report load = h.wait_for_report("demo-load", 120s);
  Sample s;
  s.startup_ms = load.body.value("wall", 0.0) - start;
  for (const Request& r : h.requests())
    if (r.path == "/") {
      s.request_ms = r.time_ms - start;
      break;
    }
  std::this_thread::sleep_for(2s);
  for (pid_t pid : tree(proc->pid())) {
    double kib = pss_kib(pid);
    if (kib > 0) {
      s.pss_kib += kib;
      ++s.processes;
    }
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  if (runs < 1) {
    std::cerr << "usage: velmaris-bench-startup [RUNS]\n";
    return 2;
  }
  const std::vector<std::string> programs{"velmaris", "surf"};
  std::map<std::string, std::vector<Sample>> samples;
  try {
    // One unmeasured round first: fills the page cache for both alike.
    for (const auto& p : programs) measure(p);
    for (int i = 0; i < runs; ++i)
      for (const auto& p : programs) {
        Sample s = measure(p);
        std::fprintf(stderr, "run %d %-8s GET / at %7.1f ms, load at %7.1f ms, PSS %7.1f MiB (%d processes)\n",
                     i + 1, p.c_str(), s.request_ms, s.startup_ms, s.pss_kib / 1024, s.processes);
        samples[p].push_back(s);
      }
  } catch (const std::exception& e) {
    std::cerr << "velmaris-bench-startup: " << e.what() << "\n";
    return 1;
  }
  std::map<std::string, std::pair<double, double>> med;
  std::printf("\nStart-up: exec -> first load event of the demo page; PSS of all processes 2 s after load\n");
  std::printf("%d runs each, medians (min - max)\n\n", runs);
  std::printf("%-10s %28s %30s %14s\n", "program", "start-up ms", "PSS MiB", "GET / at ms");
  for (const auto& p : programs) {
    std::vector<double> t, m, q;
    for (const Sample& s : samples[p]) {
      t.push_back(s.startup_ms);
      m.push_back(s.pss_kib / 1024);
      q.push_back(s.request_ms);
    }
    med[p] = {median(t), median(m)};
    std::printf("%-10s %8.1f (%7.1f - %7.1f) %10.1f (%7.1f - %7.1f) %14.1f\n", p.c_str(), med[p].first,
                *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()), med[p].second,
                *std::min_element(m.begin(), m.end()), *std::max_element(m.begin(), m.end()), median(q));
  }
  std::printf("%-10s %8.2f %30.2f\n", "ratio", med["velmaris"].first / med["surf"].first,
              med["velmaris"].second / med["surf"].second);
  return 0;
}
