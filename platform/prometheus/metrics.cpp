/*
 * Checks and builds the metric families, updates their series through atomic words and copies the
 * current values into snapshots. The New functions test names and bounds before they construct
 * anything, so a family starts only from valid input. An update writes to the cells that Local()
 * hands out, and a read sums the cells by index. Updates use relaxed atomics and do not wait for a
 * collection, so a snapshot is not one single instant across its series.
 */
#include "platform/prometheus/metrics.hpp"

#include <algorithm>
#include <cmath>

namespace quorrel::prometheus {

const std::vector<double>& DefaultBuckets() {
  // Built on the first call, once even with several threads, so the returned reference stays valid
  // afterwards.
  static const std::vector<double> buckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                              0.5,   1,    2.5,   5,    10};
  return buckets;
}

bool ValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Comparing character ranges directly keeps the result independent of the locale. Digits pass
    // only after the first character: "a1" is valid, "1a" is not.
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool ValidLabelName(std::string_view name) {
  if (name.empty() || name.starts_with("__")) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

void Counter::Add(double amount) {
  // Written as a negation because NaN fails every ordered comparison and so returns here too.
  if (!(amount >= 0)) return;
  std::atomic<std::uint64_t>* local = cells_.Local();
  // Whole amounts go to the integer cell, which keeps exact counts beyond 2^53.
  if (amount == std::floor(amount) && amount < 9.0e18) {
    // The 9.0e18 limit keeps the cast within 64 bits. Adding 3 raises cell 0 by 3; 2.5 goes
    // entirely into the double sum in cell 1, as does +Inf.
    local[0].fetch_add(static_cast<std::uint64_t>(amount), std::memory_order_relaxed);
  } else {
    AtomicAddDouble(local[1], amount);
  }
}

double Counter::Value() const {
  return static_cast<double>(cells_.SumCount(0)) + cells_.SumDouble(1);
}

void Gauge::Set(double value) {
  // The double's bits fill one atomic word, so a reader gets a complete value. Relaxed order is
  // enough because no other data is published with it.
  bits_.store(std::bit_cast<std::uint64_t>(value), std::memory_order_relaxed);
}

void Gauge::Add(double delta) {
  AtomicAddDouble(bits_, delta);
}

double Gauge::Value() const {
  return std::bit_cast<double>(bits_.load(std::memory_order_relaxed));
}

// The bounds are a view, so their storage must stay in place while the histogram is in use;
// HistogramVec passes its own bounds_ member. Three bounds make five cells: three buckets, +Inf in
// cell 3 and the sum in cell 4.
Histogram::Histogram(std::span<const double> bounds) : bounds_(bounds), cells_(bounds.size() + 2) {}

void Histogram::Observe(double value) {
  // A value equal to a bound belongs to that bucket; NaN falls through to +Inf.
  std::size_t bucket = 0;
  // With the default bounds, 0.03 passes 0.005, 0.01 and 0.025 and stops at index 3, the 0.05
  // bucket; 20 passes all eleven and lands in index 11, +Inf.
  while (bucket < bounds_.size() && !(value <= bounds_[bucket]))
    ++bucket;
  std::atomic<std::uint64_t>* local = cells_.Local();
  local[bucket].fetch_add(1, std::memory_order_relaxed);
  AtomicAddDouble(local[bounds_.size() + 1], value);
}

std::vector<std::uint64_t> Histogram::CumulativeCounts() const {
  std::vector<std::uint64_t> counts(bounds_.size() + 1);
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // Each cell counts its own bucket only; the running total makes the result cumulative, so 2,
    // 0, 3 becomes 2, 2, 5.
    running += cells_.SumCount(i);
    counts[i] = running;
  }
  return counts;
}

double Histogram::Sum() const {
  return cells_.SumDouble(bounds_.size() + 1);
}

FamilySnapshot FamilyBase::emptySnapshot(MetricType type) const {
  FamilySnapshot family;
  family.name = name_;
  family.help = help_;
  family.type = type;
  family.labelNames = labelNames_;
  return family;
}

namespace {

// Counters and gauges: one value per series.
template <typename Series>
void collectValues(const SeriesMap<Series>& series, FamilySnapshot& family) {
  series.ForEach([&](const auto& entry) {
    Sample sample;
    sample.labelValues = entry.labelValues;
    sample.value = entry.series->Value();
    family.samples.push_back(std::move(sample));
  });
}

}  // namespace

base::Result<void> CounterVec::Collect(std::vector<FamilySnapshot>& out) const {
  out.push_back(emptySnapshot(MetricType::Counter));
  // The reference to out.back() stays good because collectValues grows the family's samples, not
  // out.
  collectValues(series_, out.back());
  return {};
}

base::Result<void> GaugeVec::Collect(std::vector<FamilySnapshot>& out) const {
  out.push_back(emptySnapshot(MetricType::Gauge));
  collectValues(series_, out.back());
  return {};
}

base::Result<void> HistogramVec::Collect(std::vector<FamilySnapshot>& out) const {
  FamilySnapshot family = emptySnapshot(MetricType::Histogram);
  family.bucketBounds = bounds_;
  series_.ForEach([&](const auto& entry) {
    Sample sample;
    sample.labelValues = entry.labelValues;
    // Counts are read before the sum, so an Observe that runs in between can appear in the sum
    // alone.
    sample.cumulativeCounts = entry.series->CumulativeCounts();
    sample.sum = entry.series->Sum();
    family.samples.push_back(std::move(sample));
  });
  out.push_back(std::move(family));
  return {};
}

namespace {

base::Result<void> checkNames(std::string_view name, const std::vector<std::string>& labels) {
  if (!ValidMetricName(name)) {
    return base::Error::New("invalid metric name \"" + std::string(name) + "\"");
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (!ValidLabelName(labels[i])) {
      return base::Error::New("invalid label name \"" + labels[i] + "\" in metric " +
                              std::string(name));
    }
    // Each label is searched for among those before it: in a, b, a the third finds the first and
    // is refused.
    if (std::find(labels.begin(), labels.begin() + i, labels[i]) != labels.begin() + i) {
      return base::Error::New("duplicate label name \"" + labels[i] + "\" in metric " +
                              std::string(name));
    }
  }
  return {};
}

}  // namespace

base::Result<std::shared_ptr<CounterVec>> NewCounterVec(std::string name, std::string help,
                                                        std::vector<std::string> labelNames) {
  if (auto ok = checkNames(name, labelNames); !ok) return ok.error();
  // The constructor is not public, so make_shared cannot call it and the object is created here
  // with new.
  return std::shared_ptr<CounterVec>(
      new CounterVec(std::move(name), std::move(help), std::move(labelNames)));
}

base::Result<std::shared_ptr<GaugeVec>> NewGaugeVec(std::string name, std::string help,
                                                    std::vector<std::string> labelNames) {
  if (auto ok = checkNames(name, labelNames); !ok) return ok.error();
  return std::shared_ptr<GaugeVec>(
      new GaugeVec(std::move(name), std::move(help), std::move(labelNames)));
}

base::Result<std::shared_ptr<HistogramVec>> NewHistogramVec(std::string name, std::string help,
                                                            std::vector<std::string> labelNames,
                                                            std::vector<double> bounds) {
  if (auto ok = checkNames(name, labelNames); !ok) return ok.error();
  if (std::find(labelNames.begin(), labelNames.end(), "le") != labelNames.end()) {
    return base::Error::New("\"le\" is reserved for bucket bounds in histogram " + name);
  }
  // Filling in the defaults first guarantees that back() below has an element. A list of just +Inf
  // ends up empty after the pop, which leaves only the +Inf bucket.
  if (bounds.empty()) bounds = DefaultBuckets();
  if (std::isinf(bounds.back()) && bounds.back() > 0) bounds.pop_back();
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    // Equal neighbours such as 1, 1 are refused as well, since the second bucket could never
    // receive a value.
    if (!std::isfinite(bounds[i]) || (i > 0 && !(bounds[i - 1] < bounds[i]))) {
      return base::Error::New("histogram " + name +
                              ": bucket bounds must be finite and strictly ascending");
    }
  }
  return std::shared_ptr<HistogramVec>(
      new HistogramVec(std::move(name), std::move(help), std::move(labelNames), std::move(bounds)));
}

}  // namespace quorrel::prometheus
