#include "platform/ratelimit/token_buckets.hpp"

#include <gtest/gtest.h>

namespace quorrel::ratelimit {
namespace {

using Clock = TokenBuckets::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TokenBuckets, EachKeySpendsItsCapacityAndEarnsItBackOverThePeriod) {
  TokenBuckets buckets(3, seconds(60));
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(buckets.WaitFor("a", start), Clock::duration::zero()) << i;
    buckets.Spend("a", start);
  }
  // One token comes back every 20 s.
  const Clock::duration wait = buckets.WaitFor("a", start);
  EXPECT_GT(wait, seconds(19));
  EXPECT_LE(wait, seconds(20) + milliseconds(1));
  EXPECT_EQ(buckets.WaitFor("b", start), Clock::duration::zero()) << "keys are apart";
  EXPECT_GT(buckets.WaitFor("a", start + seconds(10)), seconds(9));
  EXPECT_EQ(buckets.WaitFor("a", start + seconds(20)), Clock::duration::zero());
  buckets.Spend("a", start + seconds(20));
  EXPECT_GT(buckets.WaitFor("a", start + seconds(20)), seconds(19));
  // Never more than the capacity, however long the key was left alone.
  const Clock::time_point later = start + seconds(3600);
  for (int i = 0; i < 3; ++i)
    buckets.Spend("a", later);
  EXPECT_GT(buckets.WaitFor("a", later), seconds(19));
}

TEST(TokenBuckets, KeysAreBoundedAndFullOnesForgotten) {
  TokenBuckets buckets(1, milliseconds(100), 2);
  const Clock::time_point start = Clock::now();
  buckets.Spend("a", start);
  buckets.Spend("b", start);
  buckets.Spend("c", start);  // over the bound while a and b are still spent: not tracked
  EXPECT_EQ(buckets.WaitFor("c", start), Clock::duration::zero());
  EXPECT_GT(buckets.WaitFor("a", start), Clock::duration::zero());
  // Once a and b are full again they make room.
  const Clock::time_point later = start + seconds(2);
  buckets.Spend("c", later);
  EXPECT_GT(buckets.WaitFor("c", later), Clock::duration::zero());
  EXPECT_EQ(buckets.KeysForTesting(), 1u);
}

}  // namespace
}  // namespace quorrel::ratelimit
