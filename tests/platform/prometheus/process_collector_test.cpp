/*
 * Checks the collectors that report on the running process. The two parsers are fed fixed text in
 * the format of Linux's /proc, so their results are exact. The collectors run against the live
 * test process, where only ranges, relations between values and the effect of one extra thread can
 * be tested.
 */
#include "platform/prometheus/process_collector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace quorrel::prometheus {
namespace {

TEST(ParseProcStat, CountsFieldsFromTheLastParenthesis) {
  // The command name may hold blanks and parentheses of its own.
  const std::string line =
      "4242 (we ird) (name)) S 1 4242 4242 0 -1 4194560 1234 0 0 0 150 25 0 0 20 0 7 0 "
      "987654 123456789 2048 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
  const auto stat = ParseProcStat(line);
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->utimeTicks, 150u);
  EXPECT_EQ(stat->stimeTicks, 25u);
  EXPECT_EQ(stat->threads, 7);
  EXPECT_EQ(stat->startTicks, 987654u);
  EXPECT_EQ(stat->virtualBytes, 123456789u);
  EXPECT_EQ(stat->residentPages, 2048);
}

TEST(ParseProcStat, RefusesMalformedLines) {
  // In the last line only utime is not a number, which is enough to refuse the whole line.
  for (const char* line : {"", "4242 no parenthesis S 1 2 3", "1 (x) S 1 2 3",
                           "1 (x) S 1 1 1 0 -1 0 0 0 0 0 abc 25 0 0 20 0 7 0 9 9 9"}) {
    EXPECT_FALSE(ParseProcStat(line).has_value()) << line;
  }
}

TEST(ParseBootTime, FindsTheBtimeLine) {
  EXPECT_EQ(ParseBootTime("cpu  1 2 3\nintr 5\nbtime 1766300000\nprocesses 9\n"), 1766300000);
  EXPECT_FALSE(ParseBootTime("cpu 1 2 3\n").has_value());
  EXPECT_FALSE(ParseBootTime("btime soon\n").has_value());
}

double valueOf(const std::vector<FamilySnapshot>& families, const std::string& name) {
  auto it = std::find_if(families.begin(), families.end(),
                         [&](const FamilySnapshot& f) { return f.name == name; });
  EXPECT_NE(it, families.end()) << name;
  // A missing family is reported as a failure and gives -1, so the end iterator is never
  // dereferenced. Only the first sample is read.
  return it == families.end() ? -1 : it->samples.at(0).value;
}

TEST(ProcessCollector, ReportsThisProcess) {
  std::vector<FamilySnapshot> families;
  ASSERT_TRUE(NewProcessCollector()->Collect(families).ok());
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double start = valueOf(families, "process_start_time_seconds");
  // One second of slack allows for the boot time in /proc/stat being in whole seconds.
  EXPECT_LE(start, now + 1);
  EXPECT_GT(start, now - 24 * 3600);
  EXPECT_GT(valueOf(families, "process_resident_memory_bytes"), 0);
  EXPECT_GE(valueOf(families, "process_virtual_memory_bytes"),
            valueOf(families, "process_resident_memory_bytes"));
  // Standard input, output and error account for the three descriptors.
  EXPECT_GE(valueOf(families, "process_open_fds"), 3);
  EXPECT_GE(valueOf(families, "process_max_fds"), valueOf(families, "process_open_fds"));
  EXPECT_GE(valueOf(families, "process_cpu_seconds_total"), 0);
}

TEST(RuntimeCollector, CountsThreads) {
  auto threadsNow = [] {
    std::vector<FamilySnapshot> families;
    EXPECT_TRUE(NewRuntimeCollector()->Collect(families).ok());
    return valueOf(families, "runtime_threads");
  };
  const double before = threadsNow();
  std::atomic<bool> release{false};
  std::thread extra([&] {
    // The thread spins until released, so it is certain to be alive while the second count is
    // taken.
    while (!release)
      std::this_thread::yield();
  });
  // A non-fatal check is needed here: returning early would destroy a joinable std::thread, which
  // terminates the program.
  EXPECT_EQ(threadsNow(), before + 1);
  release = true;
  extra.join();
}

}  // namespace
}  // namespace quorrel::prometheus
