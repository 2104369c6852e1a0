#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/result.hpp"

namespace quorrel::prometheus {

enum class MetricType { Counter, Gauge, Histogram, Untyped };

// One series as seen at collection time.
struct Sample {
  std::vector<std::string> labelValues;  // one per label name of the family
  double value = 0;                      // counters, gauges and untyped metrics
  // Histograms: the cumulative count of each bucket, the +Inf bucket (the total count) last.
  std::vector<std::uint64_t> cumulativeCounts;
  double sum = 0;
};

// A family of series as seen at collection time.
struct FamilySnapshot {
  std::string name;
  std::string help;
  MetricType type = MetricType::Untyped;
  std::vector<std::string> labelNames;
  std::vector<double> bucketBounds;  // histograms: the finite upper bounds, ascending
  std::vector<Sample> samples;
};

// Something the registry asks for families at every scrape.
class Collector {
 public:
  virtual ~Collector() = default;
  // The names of the families this collector produces; fixed for its lifetime.
  virtual std::vector<std::string> FamilyNames() const = 0;
  // Appends the current state of its families. A family may be appended without samples.
  virtual base::Result<void> Collect(std::vector<FamilySnapshot>& out) const = 0;
};

}  // namespace quorrel::prometheus
