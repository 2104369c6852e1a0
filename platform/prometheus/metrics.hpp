#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/prometheus/collector.hpp"
#include "platform/prometheus/series_map.hpp"
#include "platform/prometheus/sharded_cells.hpp"

namespace quorrel::prometheus {

class CounterVec;
class GaugeVec;
class HistogramVec;

// The constructors check the metric and label names and, for histograms, that the bounds are
// finite and strictly ascending (an empty list means DefaultBuckets()). A trailing +Inf bound
// is dropped: that bucket always exists.
base::Result<std::shared_ptr<CounterVec>> NewCounterVec(std::string name, std::string help,
                                                        std::vector<std::string> labelNames);
base::Result<std::shared_ptr<GaugeVec>> NewGaugeVec(std::string name, std::string help,
                                                    std::vector<std::string> labelNames);
base::Result<std::shared_ptr<HistogramVec>> NewHistogramVec(std::string name, std::string help,
                                                            std::vector<std::string> labelNames,
                                                            std::vector<double> bounds = {});

// 0.005 to 10 seconds: the bounds Prometheus clients use when none are given.
const std::vector<double>& DefaultBuckets();

// A monotonically growing count.
class Counter {
 public:
  Counter() : cells_(2) {}
  void Inc() { cells_.Local()[0].fetch_add(1, std::memory_order_relaxed); }
  // Negative and NaN amounts are ignored: a counter never goes down.
  void Add(double amount);
  double Value() const;

 private:
  ShardedCells cells_;  // [0] whole increments, [1] the bits of the fractional sum
};

// A value that goes up and down.
class Gauge {
 public:
  void Set(double value);
  void Add(double delta);
  void Inc() { Add(1); }
  void Dec() { Add(-1); }
  double Value() const;

 private:
  std::atomic<std::uint64_t> bits_{0};
};

// Observations counted into buckets by upper bound, with their sum.
class Histogram {
 public:
  explicit Histogram(std::span<const double> bounds);
  void Observe(double value);
  // Cumulative counts per bound, the +Inf bucket last; and the sum of all observations.
  std::vector<std::uint64_t> CumulativeCounts() const;
  double Sum() const;

 private:
  std::span<const double> bounds_;
  ShardedCells cells_;  // [i] the count of bucket i (the last one +Inf), then the sum's bits
};

// The common part of the labelled families.
class FamilyBase : public Collector {
 public:
  const std::string& Name() const { return name_; }
  std::vector<std::string> FamilyNames() const override { return {name_}; }

 protected:
  FamilyBase(std::string name, std::string help, std::vector<std::string> labelNames)
      : name_(std::move(name)), help_(std::move(help)), labelNames_(std::move(labelNames)) {}
  FamilySnapshot emptySnapshot(MetricType type) const;

  std::string name_;
  std::string help_;
  std::vector<std::string> labelNames_;
};

// A family of series of one kind told apart by label values, in the order of the label names.
// A series exists from its first lookup. Lookups return null when the number of values is
// wrong or a value is not valid UTF-8; a returned series lives as long as its family.
template <typename Series>
class Family : public FamilyBase {
 public:
  Series* WithLabelValues(std::span<const std::string_view> values) {
    return series_.GetOrCreate(values, [this] { return makeSeries(); });
  }
  Series* WithLabelValues(std::initializer_list<std::string_view> values) {
    return WithLabelValues(std::span<const std::string_view>(values.begin(), values.size()));
  }

 protected:
  using FamilyBase::FamilyBase;
  virtual std::unique_ptr<Series> makeSeries() const = 0;
  SeriesMap<Series> series_{labelNames_.size()};
};

class CounterVec final : public Family<Counter> {
 public:
  base::Result<void> Collect(std::vector<FamilySnapshot>& out) const override;

 private:
  std::unique_ptr<Counter> makeSeries() const override { return std::make_unique<Counter>(); }
  friend base::Result<std::shared_ptr<CounterVec>> NewCounterVec(std::string, std::string,
                                                                 std::vector<std::string>);
  using Family::Family;
};

class GaugeVec final : public Family<Gauge> {
 public:
  base::Result<void> Collect(std::vector<FamilySnapshot>& out) const override;

 private:
  std::unique_ptr<Gauge> makeSeries() const override { return std::make_unique<Gauge>(); }
  friend base::Result<std::shared_ptr<GaugeVec>> NewGaugeVec(std::string, std::string,
                                                             std::vector<std::string>);
  using Family::Family;
};

class HistogramVec final : public Family<Histogram> {
 public:
  base::Result<void> Collect(std::vector<FamilySnapshot>& out) const override;
  const std::vector<double>& Bounds() const { return bounds_; }

 private:
  friend base::Result<std::shared_ptr<HistogramVec>> NewHistogramVec(std::string, std::string,
                                                                     std::vector<std::string>,
                                                                     std::vector<double>);
  HistogramVec(std::string name, std::string help, std::vector<std::string> labelNames,
               std::vector<double> bounds)
      : Family(std::move(name), std::move(help), std::move(labelNames)),
        bounds_(std::move(bounds)) {}
  std::unique_ptr<Histogram> makeSeries() const override {
    return std::make_unique<Histogram>(bounds_);
  }
  std::vector<double> bounds_;
};

// Metric names: [a-zA-Z_:][a-zA-Z0-9_:]*. Label names: [a-zA-Z_][a-zA-Z0-9_]*, not starting
// with "__" (reserved for Prometheus itself).
bool ValidMetricName(std::string_view name);
bool ValidLabelName(std::string_view name);

}  // namespace quorrel::prometheus
