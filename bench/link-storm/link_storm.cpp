// The link storm: LAUNCHES (100) later launches with LINKS (100) deep links
// each, AT_A_TIME (20) running at once, against the app's window inside the
// end-to-end namespace; checks that the page took every link exactly once
// and each launch's links in the order given, and that every launch exited
// 0.
//
//   tests/e2e/ns-run build/release/bench/link-storm/velmaris-bench-link-storm [LAUNCHES] [LINKS]
//   [AT_A_TIME]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "harness.h"

namespace {

using namespace velmaris::e2e;
using namespace velmaris::bench;
using namespace std::chrono_literals;

// A missing argument takes the fallback, while text that is no number reads as 0 and is raised to
// 1: "abc" means 1, not the default. storm() needs this floor, since it casts at_a_time - 1 to an
// unsigned type.
int arg(int argc, char** argv, int i, int fallback) {
  return argc > i ? std::max(1, std::atoi(argv[i])) : fallback;
}

std::string storm_link(int launch, int index) {
  return "velmaris://storm/" + std::to_string(launch) + "/" + std::to_string(index);
}

int storm(int launches, int links_each, int at_a_time) {
  Harness h;
  h.serve_root("bench/storm.html");
  h.launch();
  h.wait_for_report("ready", 120s);

  const double start = mono_s();
  int failed_launches = 0;
  std::vector<Process*> running;
  // Waits for the oldest launches first until at most `keep` are left. One that ended early stays
  // in the list until its turn, so fewer than at_a_time may really be running.
  auto reap = [&](std::size_t keep) {
    while (running.size() > keep) {
      const ExitStatus status = running.front()->wait(120s);
      if (!status.success()) {
        ++failed_launches;
        std::fprintf(stderr, "a later launch failed: %s\n", status.describe().c_str());
      }
      running.erase(running.begin());
    }
  };
  for (int launch = 0; launch < launches; ++launch) {
    LaunchOptions options;
    options.args = {"--open-url"};
    for (int i = 0; i < links_each; ++i) options.args.push_back(storm_link(launch, i));
    running.push_back(&h.launch(options));
    // Leaves room for the next launch: with 20 at a time, 19 may remain before another is added.
    reap(static_cast<std::size_t>(at_a_time - 1));
  }
  reap(0);
  const double launched = mono_s() - start;

  // Everything the page took, in the order of its takes.
  const std::size_t expected =
      static_cast<std::size_t>(launches) * static_cast<std::size_t>(links_each);
  std::vector<std::string> all;
  // Rebuilds `all` from every report on each poll. Sorting by (seq, part) restores the page's
  // order whatever order the reports came in. The size counts repeats too, so reaching `expected`
  // does not yet prove that no link is missing.
  auto collect = [&] {
    std::vector<std::pair<std::pair<int, int>, std::vector<std::string>>> takes;
    for (const auto& r : h.reports()) {
      if (r.kind() == "storm-error") throw HarnessError("the storm page failed: " + r.body.dump());
      if (r.kind() == "take")
        takes.emplace_back(std::pair{r.body["seq"].get<int>(), r.body["part"].get<int>()},
                           r.body["links"].get<std::vector<std::string>>());
    }
    std::sort(takes.begin(), takes.end());
    all.clear();
    for (auto& [seq, links] : takes) all.insert(all.end(), links.begin(), links.end());
    return all.size() >= expected;
  };
  try {
    wait_until(collect, "the page to take every link", 300s);
  } catch (const HarnessError&) {
    std::fprintf(stderr, "the page took %zu of %zu links\n", all.size(), expected);
    throw;
  }
  const double taken = mono_s() - start;
  // Links beyond the expected count may still be on their way; without this pause and last
  // collect, late duplicates would go unseen.
  std::this_thread::sleep_for(1s);
  collect();

  std::map<std::string, int> seen;
  std::map<int, int> next_index;  // per launch: the index its next link must have
  int out_of_order = 0;
  for (const std::string& link : all) {
    ++seen[link];
    int launch = -1, index = -1;
    if (std::sscanf(link.c_str(), "velmaris://storm/%d/%d", &launch, &index) != 2) continue;
    // Counts breaks in the sequence: indices 0, 1, 3, 4 give one, while 0, 1, 3, 2 give two, as 3
    // was met where 2 was due and 2 where 4 was.
    if (next_index[launch] != index) ++out_of_order;
    next_index[launch] = index + 1;
  }
  int duplicates = 0, missing = 0;
  for (int launch = 0; launch < launches; ++launch)
    for (int i = 0; i < links_each; ++i) {
      const int n = seen[storm_link(launch, i)];
      // A link the page never took reads as 0 from the map; one taken three times adds 2
      // duplicates.
      if (n == 0) ++missing;
      if (n > 1) duplicates += n - 1;
    }
  std::printf("Link storm: %d later launches x %d links, %d at a time\n", launches, links_each,
              at_a_time);
  std::printf("  all launches ended after %.1f s, the page had taken every link after %.1f s\n",
              launched, taken);
  std::printf(
      "  links taken %zu (expected %zu): missing %d, duplicates %d, out of order %d; failed "
      "launches %d\n",
      all.size(), expected, missing, duplicates, out_of_order, failed_launches);
  // The size is compared as well because the loops above look up expected links only and would not
  // notice a foreign one.
  const bool ok = missing == 0 && duplicates == 0 && out_of_order == 0 && failed_launches == 0 &&
                  all.size() == expected;
  std::printf("  %s\n", ok ? "every link exactly once, in order; every launch exited 0" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return storm(arg(argc, argv, 1, 100), arg(argc, argv, 2, 100), arg(argc, argv, 3, 20));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmaris-bench-link-storm: %s\n", e.what());
    return 1;
  }
}
