// The clocks the benchmarks read.
#pragma once

#include <chrono>

namespace velmaris::bench {

// Wall-clock milliseconds since the epoch (the clock the service's logs and
// the page's performance.timeOrigin use).
inline double wall_ms() {
  using namespace std::chrono;
  return static_cast<double>(
             duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) /
         1000.0;
}

// The monotonic clock, for durations measured on this side alone.
inline double mono_ms() {
  using namespace std::chrono;
  return static_cast<double>(
             duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()) /
         1000.0;
}

inline double mono_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace velmaris::bench
