// Deep-link benchmarks against a running instance of the app:
//   - link latency: from starting `gio open velmaris://...` (the desktop's
//     way) to the page's "deep-link" handler running, taken as the service's
//     receive time of the report the handler sends (so it includes one local
//     HTTPS request);
//   - later launch: `velmaris --open-url <link>` from exec to exit, and the
//     same hand-off by a bare GIO program (the single-instance guard alone)
//     as the floor, the two alternating; and that bare program handing over
//     to the app, which parts what the later launch costs itself from what
//     the running app takes to answer.
// Medians of RUNS runs (default 25).
//
//   tests/e2e/ns-run build/release/bench/deeplink/velmaris-bench-deeplink [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/stats.h"
#include "harness.h"

namespace {

using namespace velmaris::e2e;
using namespace velmaris::bench;

void print(const char* what, const std::vector<double>& ms) {
  std::printf("%-44s median %7.1f ms  min %7.1f  max %7.1f  (n=%zu)\n", what, median(ms),
              *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
              ms.size());
}

// Runs argv with `env` and returns exec -> exit in ms, or -1 when it failed.
double time_run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const double start = mono_ms();
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = mono_ms() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

std::size_t count(Harness& h, std::string_view kind) {
  const auto reports = h.reports();
  return static_cast<std::size_t>(std::count_if(reports.begin(), reports.end(),
                                                [&](const Report& r) { return r.kind() == kind; }));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
  try {
    Harness h;
    // Our desktop entry in the private data folder, as the tests install it.
    const fs::path config =
        Harness::app_binary().parent_path().parent_path().parent_path() / "config";
    fs::path entry;
    for (const auto& f : fs::directory_iterator(config))
      if (f.path().extension() == ".desktop") entry = f.path();
    const fs::path apps = h.xdg_data_home() / "applications";
    fs::create_directories(apps);
    fs::copy_file(entry, apps / entry.filename(), fs::copy_options::overwrite_existing);
    h.run({"update-desktop-database", apps.string()});

    h.serve_root("deeplink/queue.html");
    h.launch();
    h.wait_for_window();
    h.wait_for_report("ready");

    const char* path = std::getenv("PATH");
    const LaunchOptions desktop{.env = {{"PATH", Harness::app_binary().parent_path().string() +
                                                     ":" + (path ? path : "/usr/bin:/bin")}}};
    const auto env = h.environment(desktop);

    std::vector<double> latency, later, bare, bare_to_app;
    for (int i = 0; i < runs; ++i) {
      const std::size_t before = count(h, "event");
      const double start = wall_ms();
      time_run({"gio", "open", "velmaris://bench/" + std::to_string(i)}, env);
      wait_until([&] { return count(h, "event") > before; }, "the deep-link event");
      double seen = 0;
      for (const auto& r : h.reports())
        if (r.kind() == "event") seen = std::max(seen, r.time_ms);
      latency.push_back(seen - start);
    }
    // The floor: a bare GIO program handing over to a primary of its own.
    // Its launches alternate with the app's, so that a busy machine slows
    // both alike and their ratio holds.
    Process& primary = h.spawn({BENCH_PROBE_PATH, "app.velmaris.bench"});
    wait_until([&] { return primary.out().find("primary") != std::string::npos; },
               "the bare primary");
    for (int i = 0; i < runs; ++i) {
      const double ms = time_run(
          {Harness::app_binary().string(), "--open-url", "velmaris://later/" + std::to_string(i)},
          env);
      if (ms >= 0) later.push_back(ms);
      const double floor =
          time_run({BENCH_PROBE_PATH, "app.velmaris.bench", "--open-url", "velmaris://x"}, env);
      if (floor >= 0) bare.push_back(floor);
      const double to_app = time_run({BENCH_PROBE_PATH, VELMARIS_BENCH_IDENTIFIER, "--open-url",
                                      "velmaris://bare/" + std::to_string(i)},
                                     env);
      if (to_app >= 0) bare_to_app.push_back(to_app);
    }
    std::printf("deep-link benchmarks, %d runs each\n", runs);
    print("gio open velmaris://... -> page handler", latency);
    if (!later.empty()) print("later launch of velmaris, exec -> exit", later);
    if (!bare.empty()) print("bare GIO hand-off (floor), exec -> exit", bare);
    if (!bare_to_app.empty()) print("bare GIO hand-off to the app, exec -> exit", bare_to_app);
    if (!later.empty() && !bare.empty())
      std::printf("later launch / bare hand-off: %.2f\n", median(later) / median(bare));
    return later.size() == static_cast<std::size_t>(runs) ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "benchmark failed: " << e.what() << "\n";
    return 1;
  }
}
