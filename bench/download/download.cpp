// Download throughput: the page starts a 200 MB attachment from the local
// development service (https, in the end-to-end namespace), fetched in turn
// by
//   - the app: the time runs from the service receiving the request to the
//     file standing complete under its final name in the Downloads folder;
//   - the smallest WebKitGTK program with the engine's own download handling
//     (velmaris-bench-minimal-webkit), timed the same way: the engine's
//     ceiling, which tells the app's own cost apart;
//   - curl, to a file in the same folder tree, timed from the service
//     receiving its request to curl's exit.
// Prints MB/s for each and the ratios app/engine and app/curl, per run and
// as medians over RUNS runs (default 5), each run with a fresh app.
//
//   tests/e2e/ns-run build/release/bench/download/velmaris-bench-download [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/stats.h"
#include "harness.h"

namespace {

using namespace velmaris::e2e;
using namespace velmaris::bench;
using namespace std::chrono_literals;

constexpr std::uintmax_t kSize = 200ull * 1024 * 1024;  // must match pages/downloads/big.html
constexpr double kMegabytes = static_cast<double>(kSize) / (1024.0 * 1024.0);
constexpr const char* kPath = "/__download/big.bin";

// The time the service received its n-th request (from 1) for the file.
double asked(Harness& h, int n) {
  int seen = 0;
  for (const Request& r : h.requests())
    if (r.path == kPath && ++seen == n) return r.time_ms;
  throw HarnessError("the service saw no request number " + std::to_string(n) + " for the file");
}

// Polled finely: the file complete under its final name ends the download.
double wait_complete(const fs::path& target, Process& process) {
  const double give_up = wall_ms() + 600000;
  while (true) {
    std::error_code ec;
    if (fs::file_size(target, ec) == kSize && !ec) return wall_ms();
    if (wall_ms() > give_up) throw HarnessError("timed out waiting for the 200 MB download");
    if (!process.running() && !fs::exists(target))
      throw HarnessError(process.name() + " ended:\n" + process.err());
    std::this_thread::sleep_for(2ms);
  }
}

struct Sample {
  double app_mbs = 0, engine_mbs = 0, curl_mbs = 0;
};

double rate(double start_ms, double end_ms) { return kMegabytes / ((end_ms - start_ms) / 1000.0); }

Sample run_once() {
  Harness h;
  h.serve_root("downloads/big.html");
  const fs::path target = h.downloads_dir() / "big.bin";
  Sample s;

  Process& app = h.launch();
  const double app_done = wait_complete(target, app);
  s.app_mbs = rate(asked(h, 1), app_done);
  app.terminate();
  fs::remove(target);

  Process& engine = h.spawn({VELMARIS_BENCH_MINIMAL_WEBKIT, Harness::service_url("/")});
  const double engine_done = wait_complete(target, engine);
  s.engine_mbs = rate(asked(h, 2), engine_done);
  engine.terminate();
  fs::remove(target);

  const fs::path copy = h.work() / "curl-big.bin";
  const RunResult curl =
      h.run({"curl", "--silent", "--show-error", "--fail", "--output", copy.string(),
             Harness::service_url(std::string(kPath) + "?size=" + std::to_string(kSize))},
            {}, 600s);
  const double curl_done = wall_ms();
  if (!curl.status.success()) throw HarnessError("curl failed: " + curl.err);
  if (fs::file_size(copy) != kSize) throw HarnessError("curl fetched a file of the wrong size");
  // Every clock starts when the service receives the request, after the
  // connection is set up: start-up and handshake are not counted.
  s.curl_mbs = rate(asked(h, 3), curl_done);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  try {
    std::vector<double> app, engine, curl, vs_engine, vs_curl;
    for (int i = 0; i < runs; ++i) {
      const Sample s = run_once();
      app.push_back(s.app_mbs);
      engine.push_back(s.engine_mbs);
      curl.push_back(s.curl_mbs);
      vs_engine.push_back(s.app_mbs / s.engine_mbs);
      vs_curl.push_back(s.app_mbs / s.curl_mbs);
      std::printf(
          "run %d: app %7.1f MB/s   engine %7.1f MB/s   curl %7.1f MB/s   app/engine %.2f   "
          "app/curl %.2f\n",
          i + 1, s.app_mbs, s.engine_mbs, s.curl_mbs, vs_engine.back(), vs_curl.back());
      std::fflush(stdout);
    }
    std::printf(
        "200 MB download, median of %d: app %.1f MB/s, minimal WebKitGTK program %.1f MB/s, curl "
        "%.1f MB/s; "
        "app/engine %.2f, app/curl %.2f\n",
        runs, median(app), median(engine), median(curl), median(vs_engine), median(vs_curl));
  } catch (const std::exception& e) {
    std::cerr << "velmaris-bench-download: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
