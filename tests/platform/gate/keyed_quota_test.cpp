/*
 * Checks that KeyedQuota refuses at once, without waiting, when a key has all its places taken,
 * and that destroying a pass gives its place back. The tests count places through moves, past the
 * quota's own lifetime and under eight competing threads.
 */
#include "platform/gate/keyed_quota.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace quorrel::gate {
namespace {

TEST(KeyedQuota, RefusesBeyondTheLimitPerKeyAndTakesBackWhatIsLeft) {
  KeyedQuota quota(2);
  auto first = quota.TryEnter("203.0.113.1");
  auto second = quota.TryEnter("203.0.113.1");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(quota.TryEnter("203.0.113.1")) << "a third holder of one key";
  EXPECT_TRUE(quota.TryEnter("203.0.113.2")) << "another key has its own places";

  first.reset();
  EXPECT_EQ(quota.Holding("203.0.113.1"), 1u);
  auto again = quota.TryEnter("203.0.113.1");
  EXPECT_TRUE(again) << "a place given back is free again";

  // A moved pass is held once and given back once.
  KeyedQuota::Pass moved = std::move(*again);
  // Only the emptied source is destroyed here, so the count stays two: second and moved.
  again.reset();
  EXPECT_EQ(quota.Holding("203.0.113.1"), 2u);
  // Assigning an empty pass over a full one gives the old place back.
  moved = KeyedQuota::Pass();
  second.reset();
  EXPECT_EQ(quota.Holding("203.0.113.1"), 0u);
}

TEST(KeyedQuota, APassMayOutliveItsQuota) {
  auto quota = std::make_unique<KeyedQuota>(1);
  auto pass = quota->TryEnter("203.0.113.1");
  ASSERT_TRUE(pass);
  quota.reset();
  pass.reset();  // gives the place back to state the pass kept alive (ASan sees any other way)
}

TEST(KeyedQuota, NeverAdmitsMoreThanTheLimitFromManyThreads) {
  KeyedQuota quota(3);
  std::atomic<int> inside{0}, most{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto pass = quota.TryEnter("one");
        if (!pass) {
          ++refused;
          continue;
        }
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Runs before the pass is destroyed at the end of the iteration, so inside never exceeds
        // the number of passes held.
        --inside;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  // An upper bound only, since the scheduler may never let three threads overlap.
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(quota.Holding("one"), 0u);
}

}  // namespace
}  // namespace quorrel::gate
