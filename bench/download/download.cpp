// Download throughput through the app: the page starts a 200 MB attachment
// from the local development service (https, in the end-to-end namespace);
// the time runs from the service receiving the request to the file standing
// complete under its final name in the Downloads folder. In the same run curl
// fetches the same address to a file in the same folder tree, timed from the
// service receiving its request to curl's exit. Prints MB/s for both and the ratio app/curl, per
// run and as medians over RUNS runs (default 3), each run with a fresh app.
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

#include "harness.h"

namespace {

using namespace velmaris::e2e;
using namespace std::chrono_literals;

constexpr std::uintmax_t kSize = 200ull * 1024 * 1024;  // must match pages/downloads/big.html
constexpr double kMegabytes = static_cast<double>(kSize) / (1024.0 * 1024.0);

double wall_ms() {
  using namespace std::chrono;
  return static_cast<double>(
             duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) /
         1000.0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Sample {
  double app_mbs = 0, curl_mbs = 0;
};

Sample run_once() {
  Harness h;
  h.serve_root("downloads/big.html");
  const fs::path target = h.downloads_dir() / "big.bin";
  h.launch();
  // Polled finely: the rename into place is the end of the download.
  const double give_up = wall_ms() + 600000;
  while (true) {
    std::error_code ec;
    if (fs::file_size(target, ec) == kSize && !ec) break;
    if (wall_ms() > give_up) throw HarnessError("timed out waiting for the 200 MB download");
    if (!h.app().running()) throw HarnessError("the app ended:\n" + h.app().err());
    std::this_thread::sleep_for(2ms);
  }
  const double done = wall_ms();
  double asked = 0;
  for (const Request& r : h.requests())
    if (r.path == "/__download/big.bin" && asked == 0) asked = r.time_ms;
  if (asked == 0) throw HarnessError("the service saw no download request");
  h.app().terminate();

  const fs::path copy = h.work() / "curl-big.bin";
  const RunResult curl =
      h.run({"curl", "--silent", "--show-error", "--fail", "--output", copy.string(),
             Harness::service_url("/__download/big.bin?size=" + std::to_string(kSize))},
            {}, 600s);
  const double end = wall_ms();
  if (!curl.status.success()) throw HarnessError("curl failed: " + curl.err);
  if (fs::file_size(copy) != kSize) throw HarnessError("curl fetched a file of the wrong size");
  // Both clocks start when the service receives the request, after the
  // connection is set up: curl's start-up and handshake are not counted.
  double start = 0;
  for (const Request& r : h.requests())
    if (r.path == "/__download/big.bin" && r.user_agent.rfind("curl/", 0) == 0) start = r.time_ms;
  if (start == 0) throw HarnessError("the service saw no request from curl");
  return Sample{kMegabytes / ((done - asked) / 1000.0), kMegabytes / ((end - start) / 1000.0)};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  try {
    std::vector<double> app, curl, ratio;
    for (int i = 0; i < runs; ++i) {
      const Sample s = run_once();
      app.push_back(s.app_mbs);
      curl.push_back(s.curl_mbs);
      ratio.push_back(s.app_mbs / s.curl_mbs);
      std::printf("run %d: app %7.1f MB/s   curl %7.1f MB/s   app/curl %.2f\n", i + 1, s.app_mbs,
                  s.curl_mbs, s.app_mbs / s.curl_mbs);
    }
    std::printf("200 MB download, median of %d: app %.1f MB/s, curl %.1f MB/s, app/curl %.2f\n",
                runs, median(app), median(curl), median(ratio));
  } catch (const std::exception& e) {
    std::cerr << "velmaris-bench-download: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
