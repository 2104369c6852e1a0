/*
 * Checks counters, gauges and histograms first as single objects and then as labelled families. A
 * family hands out one metric per combination of label values through WithLabelValues, and Collect
 * appends a snapshot of its series to a vector. The family tests cover refused labels, stable
 * pointers while the family grows, and updates from several threads at once. The last test covers
 * the rules for names and bucket bounds when a family is made.
 */
#include "platform/prometheus/metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorrel::prometheus {
namespace {

template <typename T>
std::shared_ptr<T> made(base::Result<std::shared_ptr<T>> result) {
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().Message());
  return *result;
}

// The buckets a single observation lands in, as cumulative counts over the default bounds
// 0.005 0.01 0.025 0.05 0.1 0.25 0.5 1 2.5 5 10 +Inf.
TEST(Histogram, ObservationCountsInEveryBucketFromItsBoundUp) {
  struct Case {
    double value;
    std::vector<std::uint64_t> cumulative;
  };
  // A value belongs to the first bound that is not below it. For 1.5 that is 2.5, the ninth
  // bucket, so eight zeros are followed by four ones. NaN is not less than or equal to any bound
  // and so counts only in +Inf.
  const Case cases[] = {
      {1.5, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
      {0.005, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},  // a bound belongs to its own bucket
      {0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {-1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {10.000001, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {std::nan(""), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    // A fresh histogram for each row keeps earlier observations out of the counts.
    Histogram h(DefaultBuckets());
    h.Observe(c.value);
    EXPECT_EQ(h.CumulativeCounts(), c.cumulative) << c.value;
  }
}

TEST(Histogram, SumAddsObservations) {
  Histogram h(DefaultBuckets());
  h.Observe(1.5);
  h.Observe(0.25);
  EXPECT_DOUBLE_EQ(h.Sum(), 1.75);
  EXPECT_EQ(h.CumulativeCounts().back(), 2u);
}

TEST(Counter, AddsWholeAndFractionalAmountsAndNeverGoesDown) {
  Counter c;
  c.Inc();
  c.Add(2);
  c.Add(0.5);
  // Negative and NaN amounts are ignored without an error, leaving 1 + 2 + 0.5 = 3.5. A single NaN
  // added to the sum would have made it NaN for good.
  c.Add(-10);
  c.Add(std::nan(""));
  EXPECT_DOUBLE_EQ(c.Value(), 3.5);
}

TEST(Gauge, SetsAndMovesBothWays) {
  Gauge g;
  g.Set(5);
  g.Inc();
  g.Dec();
  g.Dec();
  g.Add(0.25);
  EXPECT_DOUBLE_EQ(g.Value(), 4.25);
}

TEST(Family, RefusesWrongLabelCountAndInvalidUtf8) {
  auto vec = made(NewCounterVec("x_total", "X.", {"a", "b"}));
  EXPECT_EQ(vec->WithLabelValues({"only one"}), nullptr);
  EXPECT_EQ(vec->WithLabelValues({"a", "b", "c"}), nullptr);
  // The byte ff can never occur in UTF-8, and c3 needs a continuation byte after it, which a9
  // supplies in the accepted call.
  EXPECT_EQ(vec->WithLabelValues({"ok", "\xff"}), nullptr);
  EXPECT_EQ(vec->WithLabelValues({"ok", "\xc3"}), nullptr);  // truncated sequence
  EXPECT_NE(vec->WithLabelValues({"ok", "\xc3\xa9"}), nullptr);
  std::vector<FamilySnapshot> families;
  ASSERT_TRUE(vec->Collect(families).ok());
  // Only the accepted call left a series behind; the refused ones returned null and created
  // nothing.
  ASSERT_EQ(families[0].samples.size(), 1u);
}

TEST(Family, SameValuesGiveTheSameSeriesAcrossTableGrowth) {
  auto vec = made(NewCounterVec("grow_total", "G.", {"n", "m"}));
  // The pointers from the first pass must stay valid and unchanged while 2000 series are added,
  // because callers may keep a Counter* instead of looking it up again.
  std::vector<Counter*> first;
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    first.push_back(vec->WithLabelValues({n, "v"}));
    ASSERT_NE(first.back(), nullptr);
  }
  // Values that only differ in where one ends and the next begins are different series.
  EXPECT_NE(vec->WithLabelValues({"ab", "c"}), vec->WithLabelValues({"a", "bc"}));
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(vec->WithLabelValues({n, "v"}), first[i]) << i;
  }
}

TEST(Family, ConcurrentUpdatesAreAllCountedAndSeriesCreatedOnce) {
  auto vec = made(NewCounterVec("busy_total", "B.", {"route"}));
  auto hist = made(NewHistogramVec("busy_seconds", "B.", {"route"}));
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20000;
  std::vector<std::thread> threads;
  // The outer vector gets its full size before the threads start, and each thread inserts only
  // into its own set, so no lock is needed. The sets are compared after the joins.
  std::vector<std::set<Counter*>> seen(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // All threads share the same 50 routes, so they race both to create a series and to update
        // it.
        const std::string route = "/r" + std::to_string(i % 50);
        Counter* c = vec->WithLabelValues({route});
        seen[t].insert(c);
        c->Inc();
        hist->WithLabelValues({route})->Observe(0.01);
      }
    });
  }
  for (auto& th : threads)
    th.join();
  // Equal pointer sets show that no thread was given a second counter for a route.
  for (int t = 1; t < kThreads; ++t)
    EXPECT_EQ(seen[t], seen[0]);

  std::vector<FamilySnapshot> families;
  ASSERT_TRUE(vec->Collect(families).ok());
  ASSERT_TRUE(hist->Collect(families).ok());
  ASSERT_EQ(families[0].samples.size(), 50u);
  double total = 0;
  for (const Sample& s : families[0].samples)
    total += s.value;
  // Each thread adds 20000, so the total must be exactly 160000. Whole numbers of this size are
  // exact in a double, so plain equality works.
  EXPECT_EQ(total, kThreads * kPerThread);
  std::uint64_t observations = 0;
  for (const Sample& s : families[1].samples)
    observations += s.cumulativeCounts.back();
  EXPECT_EQ(observations, static_cast<std::uint64_t>(kThreads) * kPerThread);
}

// A colon is allowed in metric names but not in label names, and label names may not begin with
// two underscores or repeat. Histograms also refuse the label le, which the exposition uses for
// bucket bounds. Bounds must be strictly increasing and not NaN.
TEST(NewFamilies, CheckNamesAndBounds) {
  const auto good = NewHistogramVec("ok:name_1", "", {"a_1", "_b"}, {0.1, 1});
  EXPECT_TRUE(good.ok());
  EXPECT_TRUE(NewCounterVec("x", "", {}).ok());
  EXPECT_FALSE(NewCounterVec("", "", {}).ok());
  EXPECT_FALSE(NewCounterVec("1x", "", {}).ok());
  EXPECT_FALSE(NewCounterVec("x-y", "", {}).ok());
  EXPECT_FALSE(NewCounterVec("x", "", {"__reserved"}).ok());
  EXPECT_FALSE(NewCounterVec("x", "", {"a:b"}).ok());
  EXPECT_FALSE(NewCounterVec("x", "", {"9a"}).ok());
  EXPECT_FALSE(NewCounterVec("x", "", {"a", "a"}).ok());
  EXPECT_FALSE(NewGaugeVec("x y", "", {}).ok());
  EXPECT_FALSE(NewHistogramVec("h", "", {"le"}).ok());
  EXPECT_FALSE(NewHistogramVec("h", "", {}, {1, 1}).ok());
  EXPECT_FALSE(NewHistogramVec("h", "", {}, {2, 1}).ok());
  EXPECT_FALSE(NewHistogramVec("h", "", {}, {std::nan("")}).ok());

  // A final infinite bound is accepted but dropped from Bounds(), since the +Inf bucket exists
  // anyway.
  auto inf = NewHistogramVec("h", "", {}, {1, 2, std::numeric_limits<double>::infinity()});
  ASSERT_TRUE(inf.ok());
  EXPECT_EQ((*inf)->Bounds(), (std::vector<double>{1, 2}));
  auto defaults = NewHistogramVec("h", "", {});
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ((*defaults)->Bounds(), DefaultBuckets());
}

}  // namespace
}  // namespace quorrel::prometheus
