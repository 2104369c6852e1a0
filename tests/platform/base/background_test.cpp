#include "platform/base/background.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorrel::base {
namespace {

// A task that throws on its first `failures` runs and then returns, under each policy: the loop
// running it never sees the exception, every failure is reported once, and only Restart runs the
// task again.
TEST(Background, AThrowingTaskIsReportedAndStoppedOrRestartedNeverRethrown) {
  struct Case {
    const char* name;
    AfterFailure after;
    int failures;
    int runs;
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {"returns", AfterFailure::Stop, 0, 1, {}},
      {"stops", AfterFailure::Stop, 2, 1, {"sweeper failed: run 1 broke"}},
      {"restarts until it returns",
       AfterFailure::Restart,
       2,
       3,
       {"sweeper failed: run 1 broke", "sweeper failed: run 2 broke"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    int runs = 0;
    std::vector<std::string> reports;
    SpawnBackground(io.get_executor(),
                    {.name = "sweeper",
                     .run = [&runs, &c]() -> boost::asio::awaitable<void> {
                       const int run = ++runs;
                       if (run <= c.failures) {
                         throw std::runtime_error("run " + std::to_string(run) + " broke");
                       }
                       co_return;
                     },
                     .after = c.after,
                     .restartPause = std::chrono::milliseconds(1),
                     .report = [&reports](const std::string& r) { reports.push_back(r); }});
    EXPECT_NO_THROW(io.run());
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(reports, c.reports);
  }
}

// A reporter that fails itself ends the task; that failure, too, stays off the loop.
TEST(Background, AFailingReporterEndsTheTaskWithoutReachingTheLoop) {
  boost::asio::io_context io;
  int runs = 0;
  SpawnBackground(io.get_executor(),
                  {.name = "timer",
                   .run = [&runs]() -> boost::asio::awaitable<void> {
                     ++runs;
                     throw std::runtime_error("broke");
                     co_return;
                   },
                   .after = AfterFailure::Restart,
                   .restartPause = std::chrono::milliseconds(1),
                   .report = [](const std::string&) { throw std::logic_error("no log"); }});
  EXPECT_NO_THROW(io.run());
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quorrel::base
