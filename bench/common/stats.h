// Summaries of a benchmark's samples.
#pragma once

#include <vector>

namespace velmaris::bench {

// The middle sample; for an even count, the mean of the two middle ones.
// 0 when there are none.
double median(std::vector<double> samples);

// The sample at fraction `p` (0 to 1) of `sorted` (ascending), the nearest
// rank: 0.5 is the upper of the two middle samples for an even count. 0 when
// there are none.
double percentile(const std::vector<double>& sorted, double p);

}  // namespace velmaris::bench
