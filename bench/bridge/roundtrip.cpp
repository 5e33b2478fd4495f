// Round trips through the page bridge in the real window: the page calls
// take_deep_links (empty queue) 2000 times in sequence, each call awaiting
// the previous answer, after 200 calls of warm-up.
//
// Per call: the page's own clock around each await (performance.now()).
// Throughput: the service's clock between the page's "start" and "end"
// reports, which bracket the 2000 calls.
//
//   tests/e2e/ns-run <build>/bench/bridge/velmaris-bench-bridge [RUNS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "common/stats.h"
#include "harness.h"

namespace {

using velmaris::bench::percentile;
using velmaris::e2e::Harness;
using velmaris::e2e::Report;

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::printf("%-4s %7s %10s %10s %10s %10s %12s\n", "run", "calls", "median ms", "p99 ms",
              "max ms", "page c/s", "native c/s");
  try {
    for (int run = 1; run <= runs; ++run) {
      Harness h;
      h.serve_root("bridge/bench.html");
      h.launch();
      const Report start = h.wait_for_report("bench-start");
      const Report end = h.wait_for_report("bench-end", std::chrono::minutes(5));
      std::vector<double> samples = end.body["samples"].get<std::vector<double>>();
      std::sort(samples.begin(), samples.end());
      double total = 0;
      for (double s : samples) total += s;
      const double calls = static_cast<double>(samples.size());
      const double native_ms = end.time_ms - start.time_ms;
      std::printf("%-4d %7zu %10.3f %10.3f %10.3f %10.0f %12.0f\n", run, samples.size(),
                  percentile(samples, 0.5), percentile(samples, 0.99), samples.back(),
                  calls / (total / 1000.0), native_ms > 0 ? calls / (native_ms / 1000.0) : 0.0);
      // The page clock's resolution, for reading the figures above.
      double step = 0;
      for (std::size_t i = 1; i < samples.size(); ++i) {
        const double d = samples[i] - samples[i - 1];
        if (d > 0 && (step == 0 || d < step)) step = d;
      }
      std::printf("     page clock step seen: %.4f ms\n", step);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
