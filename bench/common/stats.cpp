/*
 * Picks single figures out of samples: median sorts its own copy, percentile needs sorted input.
 */
#include "stats.h"

#include <algorithm>

namespace velmaris::bench {

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // Adding 0.5 rounds to the nearest index: 0.9 of 10 samples gives 8.6, so index 8.
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace velmaris::bench
