#include "platform/signals/stop_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorrel::signals {
namespace {

using namespace std::chrono_literals;

// What the handler was called with, in order.
class Record {
 public:
  StopSignals::Handler Handler() {
    // The lambda captures `this`, so the Record must stay alive while signals can still arrive.
    return [this](int signal, int count) {
      std::lock_guard lock(mutex_);
      calls_.emplace_back(signal, count);
      changed_.notify_all();
    };
  }
  // Returns after n calls or 10 s, whichever is first, so a lost signal shows as a mismatch and
  // not as a hang. The copy is made under the lock.
  std::vector<std::pair<int, int>> WaitFor(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return calls_.size() >= n; });
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<int, int>> calls_;
};

// Each case runs in its own process (one CTest entry per case), so each installs afresh.
TEST(StopSignals, SignalsReachTheHandlerCountedInsteadOfEndingTheProcess) {
  StopSignals& stops = StopSignals::Install();
  Record record;
  stops.OnSignal(record.Handler());
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_EQ(record.WaitFor(1), (std::vector<std::pair<int, int>>{{SIGTERM, 1}}));
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  // One count runs over both signals: SIGINT is the second stop signal, though the first of its
  // kind.
  EXPECT_EQ(record.WaitFor(2), (std::vector<std::pair<int, int>>{{SIGTERM, 1}, {SIGINT, 2}}));
}

TEST(StopSignals, ASignalBeforeAnyHandlerIsHandedToTheFirstOne) {
  StopSignals& stops = StopSignals::Install();
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  std::this_thread::sleep_for(100ms);  // the watcher has taken it by now, with nobody to tell
  Record record;
  stops.OnSignal(record.Handler());
  EXPECT_EQ(record.WaitFor(1), (std::vector<std::pair<int, int>>{{SIGTERM, 1}}));
}

TEST(StopSignals, HangupsGoToTheirOwnHandlerAndNeverCountAsStops) {
  StopSignals& stops = StopSignals::Install();
  // One before any hangup handler is dropped, and does not end the process either.
  ASSERT_EQ(kill(getpid(), SIGHUP), 0);
  std::this_thread::sleep_for(100ms);
  Record record;
  stops.OnSignal(record.Handler());
  std::mutex mutex;
  std::condition_variable changed;
  int hangups = 0;
  stops.OnHangup([&] {
    std::lock_guard lock(mutex);
    ++hangups;
    changed.notify_all();
  });
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return hangups == i + 1; }));
  }
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_EQ(record.WaitFor(1), (std::vector<std::pair<int, int>>{{SIGTERM, 1}}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(hangups, 2);
}

// A handler that throws is reported and leaves the watcher watching: the next signal is handled.
TEST(StopSignals, AHandlerThatThrowsIsReportedAndTheNextSignalStillArrives) {
  StopSignals& stops = StopSignals::Install();
  std::mutex mutex;
  std::condition_variable changed;
  int hangups = 0;
  stops.OnHangup([&] {
    int seen = 0;
    {
      std::lock_guard lock(mutex);
      seen = ++hangups;
      changed.notify_all();
    }
    if (seen == 1) throw std::runtime_error("cannot reopen");
  });
  Record record;
  bool thrown = false;
  // The handler decides before it records: once the second call is recorded the test may end,
  // and nothing of its frame (such as `thrown`) may be touched after that.
  stops.OnSignal([&, handler = record.Handler()](int signal, int count) {
    const bool first = !std::exchange(thrown, true);
    handler(signal, count);
    if (first) throw std::runtime_error("stop failed");
  });
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return hangups == i + 1; }));
  }
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  ASSERT_EQ(record.WaitFor(1).size(), 1u);
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_EQ(record.WaitFor(2), (std::vector<std::pair<int, int>>{{SIGTERM, 1}, {SIGTERM, 2}}));
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("[signals] SIGHUP handler failed: cannot reopen\n"), std::string::npos)
      << reported;
  EXPECT_NE(reported.find("[signals] SIGTERM handler failed: stop failed\n"), std::string::npos)
      << reported;
}

TEST(StopSignals, AnInheritedIgnoredSigintStaysIgnored) {
  // A forked child sets the ignored disposition, which leaves this process's own untouched.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGINT, SIG_IGN);
    StopSignals& stops = StopSignals::Install();
    Record record;
    stops.OnSignal(record.Handler());
    kill(getpid(), SIGINT);
    // SIGTERM is the probe: with SIGINT ignored it must be the first call and carry count 1.
    kill(getpid(), SIGTERM);
    const auto calls = record.WaitFor(1);
    std::this_thread::sleep_for(100ms);
    // _exit skips the exit handlers inherited from the parent; the status alone carries the
    // verdict back.
    _exit(calls == std::vector<std::pair<int, int>>{{SIGTERM, 1}} ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal: " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "SIGINT reached the handler";
}

}  // namespace
}  // namespace quorrel::signals
