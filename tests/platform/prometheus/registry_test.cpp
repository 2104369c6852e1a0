/*
 * Checks how a Registry admits collectors and gathers their families. FakeCollector takes what it
 * declares at registration separately from what it produces when gathered, so a test can build a
 * collector that keeps its word or one that breaks it. Tests register first and gather afterwards,
 * and a clash of names has to surface at registration. The last test reads the registry returned
 * by Registry::Default() instead of building its own.
 */
#include "platform/prometheus/registry.hpp"

#include <gtest/gtest.h>

#include "platform/prometheus/metrics.hpp"

namespace quorrel::prometheus {
namespace {

// A collector whose output is set by the test.
class FakeCollector : public Collector {
 public:
  // With `fail` set, Collect returns its error before adding a family, so `produced` goes unused.
  FakeCollector(std::vector<std::string> declared, std::vector<std::string> produced,
                bool fail = false)
      : declared_(std::move(declared)), produced_(std::move(produced)), fail_(fail) {}
  std::vector<std::string> FamilyNames() const override { return declared_; }
  base::Result<void> Collect(std::vector<FamilySnapshot>& out) const override {
    if (fail_) return base::Error::New("cannot read the sensor");
    for (const std::string& name : produced_) {
      FamilySnapshot family;
      family.name = name;
      // One default sample is enough for the family to count as non-empty; Gather drops families
      // without samples.
      family.samples.emplace_back();
      out.push_back(std::move(family));
    }
    return {};
  }

 private:
  std::vector<std::string> declared_, produced_;
  bool fail_;
};

// Passes the same names as declared and as produced, so the collector delivers exactly what it
// promised.
std::shared_ptr<const Collector> fake(std::vector<std::string> names) {
  return std::make_shared<FakeCollector>(names, names);
}

TEST(Registry, FamilyNamesAreUnique) {
  Registry registry;
  ASSERT_TRUE(registry.Register(fake({"a", "b"})).ok());
  // "c" is free but "b" is taken, and one taken name refuses the whole call.
  const auto again = registry.Register(fake({"c", "b"}));
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().Message().find("b"), std::string::npos);
  // A name repeated within one collector is refused too, and so is a collector that declares no
  // family.
  EXPECT_FALSE(registry.Register(fake({"d", "d"})).ok());
  EXPECT_FALSE(registry.Register(fake({})).ok());
  // A refused collector leaves nothing behind: its other name is still free.
  EXPECT_TRUE(registry.Register(fake({"c"})).ok());
}

TEST(RegistryDeathTest, MustRegisterOfATakenNameIsFatal) {
  Registry registry;
  registry.MustRegister(fake({"taken"}));
  // EXPECT_DEATH runs the statement in a child process and matches the pattern against its stderr,
  // so this process lives on.
  EXPECT_DEATH(registry.MustRegister(fake({"taken"})), "duplicate.*taken");
}

TEST(Registry, GatherSortsFamiliesAndSeriesAndLeavesOutEmptyFamilies) {
  Registry registry;
  auto vec = NewCounterVec("m_total", "", {"k"});
  ASSERT_TRUE(vec.ok());
  // No label values are ever asked of this vector, so it has no series and its family must be
  // missing below.
  auto empty = NewCounterVec("empty_total", "", {"k"});
  ASSERT_TRUE(empty.ok());
  registry.MustRegister(*vec);
  registry.MustRegister(*empty);
  registry.MustRegister(fake({"z", "b"}));
  (*vec)->WithLabelValues({"y"})->Inc();
  (*vec)->WithLabelValues({"x"})->Inc();

  auto families = registry.Gather();
  ASSERT_TRUE(families.ok());
  std::vector<std::string> names;
  for (const auto& f : *families)
    names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "m_total", "z"}));
  // Index 1 is m_total. Its series y was created before x, so finding x first shows sorting by
  // label value and not creation order.
  EXPECT_EQ((*families)[1].samples[0].labelValues, std::vector<std::string>{"x"});
  EXPECT_EQ((*families)[1].samples[1].labelValues, std::vector<std::string>{"y"});
}

TEST(Registry, GatherFailsOnFailingOrMisbehavingCollectors) {
  struct Case {
    const char* what;
    std::shared_ptr<const Collector> collector;
  };
  const Case cases[] = {
      {"fails", std::make_shared<FakeCollector>(std::vector<std::string>{"f"},
                                                std::vector<std::string>{}, true)},
      {"undeclared family", std::make_shared<FakeCollector>(std::vector<std::string>{"f"},
                                                            std::vector<std::string>{"g"})},
      {"family twice", std::make_shared<FakeCollector>(std::vector<std::string>{"f"},
                                                       std::vector<std::string>{"f", "f"})},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh registry: all three declare "f", and a second MustRegister of that
    // name would end the process.
    Registry registry;
    registry.MustRegister(c.collector);
    EXPECT_FALSE(registry.Gather().ok()) << c.what;
  }
}

TEST(Registry, DefaultStartsWithProcessAndRuntimeMetrics) {
  auto families = Registry::Default().Gather();
  ASSERT_TRUE(families.ok()) << families.error().Message();
  std::vector<std::string> names;
  for (const auto& f : *families)
    names.push_back(f.name);
  for (const char* expected :
       {"process_cpu_seconds_total", "process_max_fds", "process_open_fds",
        "process_resident_memory_bytes", "process_start_time_seconds",
        "process_virtual_memory_bytes", "runtime_heap_inuse_bytes", "runtime_threads"}) {
    // Only presence is checked, so further families in the default registry do no harm.
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
}

}  // namespace
}  // namespace quorrel::prometheus
