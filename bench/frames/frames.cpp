// What the page's frames cost the app: the window shows a page that moves a
// box on every animation frame (tests/e2e/pages/bench/frames.html); after a
// second to settle, the CPU time of the window's process and of the web
// process over SECONDS (default 5), divided by the frames the page had
// meanwhile. In software rendering every frame is drawn by both.
//
//   tests/e2e/ns-run build/release/bench/frames/velmaris-bench-frames [SECONDS] [NAME=PATH...]
//
// NAME=PATH measures another build of the app (PATH is its velmaris binary)
// after this one, in the same run, so that a change can be compared with the
// build before it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/memory.h"
#include "common/watch.h"
#include "harness.h"

namespace {

using namespace velmaris::e2e;
using namespace velmaris::bench;
using namespace std::chrono_literals;

struct Usage {
  double ui = 0, web = 0;
};

Usage usage(pid_t root) {
  Usage u;
  for (pid_t pid : process_tree(root)) {
    const std::string role = process_role(pid, root, read_comm(pid), read_cmdline(pid));
    if (role == "UI") u.ui += cpu_ms(pid);
    if (role == "web") u.web += cpu_ms(pid);
  }
  return u;
}

// The page's frame count and its clock, from its newest report.
std::pair<double, double> frames_seen(Harness& h) {
  double frames = 0, at = 0;
  for (const Report& r : h.reports())
    if (r.kind() == "frames") {
      frames = r.body["frames"].get<double>();
      at = r.body["at"].get<double>();
    }
  return {frames, at};
}

int measure(const std::string& name, const std::string& path, int seconds) {
  Harness h;
  h.serve_root("bench/frames.html");
  Process& app = path.empty() ? h.launch() : h.spawn({path});
  h.wait_for_report("ready", 120s);
  std::this_thread::sleep_for(2s);
  const auto [frames0, at0] = frames_seen(h);
  const Usage before = usage(app.pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto [frames1, at1] = frames_seen(h);
  const Usage after = usage(app.pid());
  const double frames = frames1 - frames0;
  if (frames <= 0) {
    std::cerr << name << ": the page reported no frames\n";
    return 1;
  }
  std::printf(
      "%-12s %7.0f frames in %5.1f s  UI %6.0f ms CPU (%5.2f ms a frame)  web %6.0f ms (%5.2f)\n",
      name.c_str(), frames, (at1 - at0) / 1000, after.ui - before.ui,
      (after.ui - before.ui) / frames, after.web - before.web, (after.web - before.web) / frames);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  std::vector<std::pair<std::string, std::string>> programs{{"velmaris", ""}};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (const auto eq = arg.find('='); eq != std::string::npos)
      programs.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    else
      seconds = std::max(1, std::atoi(arg.c_str()));
  }
  try {
    int status = 0;
    for (const auto& [name, path] : programs) status |= measure(name, path, seconds);
    return status;
  } catch (const std::exception& e) {
    std::cerr << "benchmark failed: " << e.what() << "\n";
    return 1;
  }
}
