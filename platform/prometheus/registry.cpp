/*
 * Holds the collectors and turns them into one sorted, checked snapshot on request. Register
 * claims a collector's declared family names, and Gather later holds the collector to what it
 * declares. The mutex guards only the two member vectors; collecting, sorting and checking run on
 * local copies without it. The duplicate checks depend on the sorts before them, which put equal
 * names or label values side by side.
 */
#include "platform/prometheus/registry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/prometheus/process_collector.hpp"
#include "platform/text/text.hpp"

namespace quorrel::prometheus {

Registry& Registry::Default() {
  // The initialiser runs once even when several threads race to the first call, so the built-in
  // collectors are not registered twice.
  static Registry* registry = [] {
    auto* r = new Registry();  // never destroyed: scrapes may run until the process exits
    r->MustRegister(NewProcessCollector());
    r->MustRegister(NewRuntimeCollector());
    return r;
  }();
  return *registry;
}

base::Result<void> Registry::Register(std::shared_ptr<const Collector> collector) {
  std::vector<std::string> names = collector->FamilyNames();
  if (names.empty()) return base::Error::New("collector declares no metric family");
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Looks among the names of earlier collectors and among this collector's own preceding names.
    // Both members are still untouched here, so returning needs no undoing.
    const bool taken = std::find(names_.begin(), names_.end(), names[i]) != names_.end() ||
                       std::find(names.begin(), names.begin() + i, names[i]) != names.begin() + i;
    if (taken) {
      return base::Error::New("duplicate metrics collector registration attempted: " + names[i]);
    }
  }
  names_.insert(names_.end(), names.begin(), names.end());
  collectors_.push_back(std::move(collector));
  return {};
}

void Registry::MustRegister(std::shared_ptr<const Collector> collector) {
  if (auto ok = Register(std::move(collector)); !ok) {
    text::WriteToStderr("prometheus: " + ok.error().Message() + "\n");
    std::abort();
  }
}

base::Result<std::vector<FamilySnapshot>> Registry::Gather() const {
  std::vector<std::shared_ptr<const Collector>> collectors;
  {
    std::lock_guard lock(mutex_);
    // Copying the shared pointers keeps the collectors alive and lets Register go ahead during a
    // slow Collect. A collector added after this point appears in the next gathering.
    collectors = collectors_;
  }
  std::vector<FamilySnapshot> families;
  for (const auto& collector : collectors) {
    // Families from this index on are taken to be the ones the current collector appended.
    const std::size_t first = families.size();
    if (auto ok = collector->Collect(families); !ok) return ok.error();
    const std::vector<std::string> declared = collector->FamilyNames();
    for (std::size_t i = first; i < families.size(); ++i) {
      if (std::find(declared.begin(), declared.end(), families[i].name) == declared.end()) {
        return base::Error::New("collected metric family " + families[i].name +
                                " was not declared by its collector");
      }
    }
  }
  // Done before the duplicate check, so a family without samples cannot clash with another of its
  // name.
  std::erase_if(families, [](const FamilySnapshot& f) { return f.samples.empty(); });
  std::sort(families.begin(), families.end(),
            [](const FamilySnapshot& a, const FamilySnapshot& b) { return a.name < b.name; });
  for (std::size_t i = 1; i < families.size(); ++i) {
    if (families[i].name == families[i - 1].name) {
      return base::Error::New("metric family " + families[i].name + " was collected twice");
    }
  }
  for (FamilySnapshot& family : families) {
    std::sort(family.samples.begin(), family.samples.end(),
              [](const Sample& a, const Sample& b) { return a.labelValues < b.labelValues; });
    for (std::size_t i = 1; i < family.samples.size(); ++i) {
      if (family.samples[i].labelValues == family.samples[i - 1].labelValues) {
        return base::Error::New("metric family " + family.name +
                                " has two series with the same label values");
      }
    }
  }
  return families;
}

}  // namespace quorrel::prometheus
