// URL pattern test() on the access table's kind of pattern: an origin with
// "*" appended, against a matching and a non-matching URL (string input, so
// each call parses the URL too), and against an already parsed URL.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "support/glob.h"
#include "support/url.h"
#include "support/url_pattern.h"

namespace {

using velmaris::url::Url;
using velmaris::url::UrlPattern;

// Compiled on the first call and then shared, so the four test() benchmarks do not pay for
// compiling; BM_Compile times that separately.
const UrlPattern& origin_pattern() {
  static const UrlPattern pattern = [] {
    auto p = UrlPattern::compile("https://app.example/*");
    if (!p) std::abort();
    return std::move(*p);
  }();
  return pattern;
}

void BM_TestMatching(benchmark::State& state) {
  const auto& pattern = origin_pattern();
  for (auto _ : state)
    benchmark::DoNotOptimize(pattern.test("https://app.example/projects/42/board?view=list#top"));
}
BENCHMARK(BM_TestMatching);

// Only the host differs from the URL in BM_TestMatching; path, query and fragment are the same, so
// the two results can be compared.
void BM_TestNonMatching(benchmark::State& state) {
  const auto& pattern = origin_pattern();
  for (auto _ : state)
    benchmark::DoNotOptimize(pattern.test("https://evil.example/projects/42/board?view=list#top"));
}
BENCHMARK(BM_TestNonMatching);

// The URL is parsed once, before the timed loop. The gap between this and BM_TestMatching is
// therefore roughly the price of parsing the string on each call.
void BM_TestParsedMatching(benchmark::State& state) {
  const auto& pattern = origin_pattern();
  auto url = Url::parse("https://app.example/projects/42/board?view=list#top");
  if (!url) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(*url));
}
BENCHMARK(BM_TestParsedMatching);

void BM_TestParsedNonMatching(benchmark::State& state) {
  const auto& pattern = origin_pattern();
  auto url = Url::parse("https://evil.example/projects/42/board?view=list#top");
  if (!url) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(*url));
}
BENCHMARK(BM_TestParsedNonMatching);

// Compiles anew on each iteration, so the time includes building and destroying the result.
void BM_Compile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(UrlPattern::compile("https://app.example/*").ok());
}
BENCHMARK(BM_Compile);

// A glob without wildcards against the equal string: the plain literal case, with compiling kept
// outside the loop.
void BM_GlobLabel(benchmark::State& state) {
  auto glob = velmaris::Glob::compile("main");
  if (!glob) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(glob->matches("main"));
}
BENCHMARK(BM_GlobLabel);

}  // namespace
