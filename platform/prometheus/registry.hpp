#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/prometheus/collector.hpp"

namespace quorrel::prometheus {

// The collectors of one exposition. Family names are unique within a registry.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The process-wide registry; it starts with the process and runtime collectors registered.
  static Registry& Default();

  // Fails when the collector names no family or a family name is already taken; nothing is
  // registered then.
  base::Result<void> Register(std::shared_ptr<const Collector> collector);
  // Register, ending the process with a message on standard error when it fails.
  void MustRegister(std::shared_ptr<const Collector> collector);

  // The families of every collector in name order, each with its series in label-value order,
  // families without series left out. Fails when a collector fails or a collector produces a
  // family it did not declare or one already produced.
  base::Result<std::vector<FamilySnapshot>> Gather() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const Collector>> collectors_;
  std::vector<std::string> names_;
};

}  // namespace quorrel::prometheus
