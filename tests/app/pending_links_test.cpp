#include "app/pending_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace velmaris::app {
namespace {

TEST(PendingLinks, KeepsArrivalOrderAndDuplicates) {
  PendingLinks links;
  EXPECT_TRUE(links.take_all().empty());
  links.push({"velmaris://a", "velmaris://b"});
  links.push({"velmaris://a"});
  links.push({});
  EXPECT_EQ(links.take_all(),
            (std::vector<std::string>{"velmaris://a", "velmaris://b", "velmaris://a"}));
  EXPECT_TRUE(links.take_all().empty());
  links.push({"velmaris://c"});
  EXPECT_EQ(links.take_all(), std::vector<std::string>{"velmaris://c"});
}

// The queue holds at most kMaxQueuedBytes of link text: links over the
// per-link limit, and links that no longer fit, are dropped as they come;
// what is queued stays, and taking makes room again.
TEST(PendingLinks, DropsWhatIsOverItsLimitsAndEvictsNothing) {
  constexpr std::size_t kLink = PendingLinks::kMaxLinkBytes;
  constexpr std::size_t kFit = PendingLinks::kMaxQueuedBytes / kLink;
  auto link = [](char c, std::size_t size) { return "velmaris://" + std::string(size - 11, c); };
  PendingLinks links;
  EXPECT_EQ(links.push({link('a', kLink + 1), link('b', kLink), link('c', 12)}), 2u);
  // Filling up: what fits is kept in order, the rest of the batch dropped.
  EXPECT_EQ(links.push(std::vector<std::string>(kFit, link('d', kLink))), kFit - 2);
  const std::size_t room = kLink - 12;
  EXPECT_EQ(links.push({link('e', room + 1), link('f', room)}), 1u);
  EXPECT_EQ(links.push({link('g', 12)}), 0u);
  auto taken = links.take_all();
  ASSERT_EQ(taken.size(), kFit + 1);
  EXPECT_EQ(taken[0], link('b', kLink));
  EXPECT_EQ(taken[1], link('c', 12));
  EXPECT_EQ(taken[kFit - 1], link('d', kLink));
  EXPECT_EQ(taken.back(), link('f', room));
  // Taking makes room again.
  EXPECT_EQ(links.push({link('h', kLink)}), 1u);
  EXPECT_EQ(links.take_all(), std::vector<std::string>{link('h', kLink)});
}

// Several producers push numbered batches while several consumers take;
// afterwards every link has been taken exactly once, each producer's links
// in the order pushed, and no batch was ever split between two takes.
TEST(PendingLinks, ConcurrentPushAndTakeLoseNothingAndSplitNoBatch) {
  constexpr int kProducers = 4;
  constexpr int kBatches = 2000;
  constexpr int kBatchSize = 3;
  constexpr int kConsumers = 3;

  PendingLinks links;
  std::atomic<int> producers_left{kProducers};
  std::vector<std::vector<std::vector<std::string>>> takes(kConsumers);

  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      while (true) {
        const bool last_round = producers_left.load() == 0;
        auto taken = links.take_all();
        if (!taken.empty()) takes[c].push_back(std::move(taken));
        if (last_round) break;
      }
    });
  }
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int b = 0; b < kBatches; ++b) {
        std::vector<std::string> batch;
        for (int i = 0; i < kBatchSize; ++i) {
          batch.push_back("velmaris://p" + std::to_string(p) + "/" + std::to_string(b) + "/" +
                          std::to_string(i));
        }
        links.push(std::move(batch));
      }
      producers_left.fetch_sub(1);
    });
  }
  for (auto& t : threads) t.join();
  auto rest = links.take_all();
  if (!rest.empty()) takes[0].push_back(std::move(rest));

  // Parse every taken link back into (producer, batch, index).
  std::map<int, std::vector<std::pair<int, int>>> seen;  // producer -> (batch, index) in take order
  std::size_t total = 0;
  for (int c = 0; c < kConsumers; ++c) {
    std::vector<int> last(kProducers, -1);
    for (const auto& take : takes[c]) {
      // Within one take, a batch must be whole.
      for (std::size_t k = 0; k < take.size(); k += kBatchSize) {
        ASSERT_LE(k + kBatchSize, take.size()) << "a batch was split";
        int p0 = -1, b0 = -1;
        for (int i = 0; i < kBatchSize; ++i) {
          int p = -1, b = -1, idx = -1;
          ASSERT_EQ(std::sscanf(take[k + i].c_str(), "velmaris://p%d/%d/%d", &p, &b, &idx), 3);
          if (i == 0) {
            p0 = p;
            b0 = b;
          }
          ASSERT_EQ(p, p0) << "a batch was interleaved";
          ASSERT_EQ(b, b0) << "a batch was interleaved";
          ASSERT_EQ(idx, i) << "order within a batch";
        }
        // A consumer sees each producer's batches in increasing order.
        ASSERT_GT(b0, last[p0]);
        last[p0] = b0;
        seen[p0].emplace_back(b0, 0);
        total += kBatchSize;
      }
    }
  }
  EXPECT_EQ(total, std::size_t{kProducers} * kBatches * kBatchSize);
  for (int p = 0; p < kProducers; ++p) {
    auto& batches = seen[p];
    std::sort(batches.begin(), batches.end());
    ASSERT_EQ(batches.size(), std::size_t{kBatches});
    for (int b = 0; b < kBatches; ++b) EXPECT_EQ(batches[b].first, b) << "lost or duplicated";
  }
}

}  // namespace
}  // namespace velmaris::app
