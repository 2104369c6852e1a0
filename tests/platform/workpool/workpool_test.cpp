#include "platform/workpool/workpool.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/base/awaitable.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/workpool/run_on.hpp"

namespace quorrel::workpool {
namespace {

namespace asio = boost::asio;

struct Seen {
  std::thread::id job;
  int jobPolicy = -1;
  std::thread::id before;
  std::thread::id after;
  int value = 0;
};

asio::awaitable<Seen> recordThreads(WorkPool& pool) {
  Seen seen;
  seen.before = std::this_thread::get_id();
  auto job = [&seen] {
    seen.job = std::this_thread::get_id();
    seen.jobPolicy = ::sched_getscheduler(0);
    return 42;
  };
  seen.value = co_await RunOn(pool, job);
  seen.after = std::this_thread::get_id();
  co_return seen;
}

TEST(WorkPool, RunsTheJobOnAPoolThreadAndResumesOnTheCallersThread) {
  WorkPool pool(2);
  asio::io_context io(1);
  std::optional<Seen> seen;
  std::exception_ptr failure;
  asio::co_spawn(io, recordThreads(pool), [&](std::exception_ptr e, Seen s) {
    failure = e;
    seen = s;
  });
  // run() returns only once the coroutine has finished: the pending job keeps the context busy.
  io.run();
  ASSERT_FALSE(failure);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->value, 42);
  EXPECT_EQ(seen->before, std::this_thread::get_id());
  EXPECT_EQ(seen->after, std::this_thread::get_id());
  EXPECT_NE(seen->job, std::this_thread::get_id());
  // Jobs run as batch work, so that I/O threads preempt them; the caller's thread is untouched.
  EXPECT_EQ(seen->jobPolicy, SCHED_BATCH);
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
}

TEST(WorkPool, RethrowsTheJobsExceptionInTheCoroutine) {
  WorkPool pool(1);
  asio::io_context io(1);
  std::string caught;
  auto body = [&]() -> asio::awaitable<void> {
    try {
      co_await RunOn(pool, []() -> int { throw std::runtime_error("job failed"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  };
  asio::co_spawn(io, body(), [](std::exception_ptr e) { ASSERT_FALSE(e); });
  io.run();
  EXPECT_EQ(caught, "job failed");
}

TEST(WorkPool, RunsNoMoreJobsAtOnceThanItHasThreads) {
  constexpr int kThreads = 2;
  constexpr int kJobs = 8;
  WorkPool pool(kThreads);
  asio::io_context io(1);
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  // The first jobs wait for each other, so the pool is seen with both threads busy at once.
  std::latch bothStarted(kThreads);
  auto job = [&](int index) {
    int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    if (index < kThreads) bothStarted.arrive_and_wait();
    --running;
    return index;
  };
  std::vector<int> results;
  // Everything the coroutine uses is a parameter: the lambda object itself dies with the loop.
  auto one = [](WorkPool& pool, decltype(job)& job, std::vector<int>& results,
                int i) -> asio::awaitable<void> {
    results.push_back(co_await RunOn(pool, [&job, i] { return job(i); }));
  };
  for (int i = 0; i < kJobs; ++i) {
    asio::co_spawn(io, one(pool, job, results, i), [](std::exception_ptr e) { ASSERT_FALSE(e); });
  }
  io.run();
  EXPECT_EQ(results.size(), static_cast<std::size_t>(kJobs));
  EXPECT_EQ(most.load(), kThreads);
}

TEST(WorkPool, QueuesTakeTurnsSoThatABusyOneDelaysAnotherByOneJob) {
  WorkPool pool(1);
  std::mutex mutex;
  std::vector<std::string> order;
  std::latch started(1), release(1);
  pool.Post("flood", [&] {
    started.count_down();
    release.wait();
  });
  started.wait();
  auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      order.push_back(name);
    };
  };
  for (int i = 0; i < 4; ++i)
    pool.Post("flood", record("flood" + std::to_string(i)));
  pool.Post("other", record("other0"));
  pool.Post("other", record("other1"));
  std::latch done(1);
  pool.Post("flood", [&] { done.count_down(); });
  release.count_down();
  done.wait();
  EXPECT_EQ(order,
            (std::vector<std::string>{"flood0", "other0", "flood1", "other1", "flood2", "flood3"}));
  EXPECT_EQ(pool.JobsSubmitted(), 8u);
}

TEST(WorkPool, AQueueWithAJobRunningHandsTheRestToTheBackgroundThreads) {
  WorkPool pool(2, 1);
  EXPECT_EQ(pool.Threads(), 3u);
  std::mutex mutex;
  std::vector<std::pair<std::string, int>> seen;  // job and the nice value it ran at
  std::latch bothFloodJobsRunning(2), release(1), allDone(4);
  auto job = [&](std::string name, bool hold) {
    return [&, name, hold] {
      {
        std::lock_guard lock(mutex);
        seen.emplace_back(name, ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
      }
      if (hold) {
        bothFloodJobsRunning.count_down();
        release.wait();
      }
      allDone.count_down();
    };
  };
  pool.Post("flood", job("flood0", true));
  pool.Post("flood", job("flood1", true));
  pool.Post("flood", job("flood2", false));
  bothFloodJobsRunning.wait();
  // A foreground thread is free and the flood may not take it: another queue's job runs now,
  // while the flood's third job waits for the background thread.
  std::latch otherDone(1);
  pool.Post("other", [&] {
    job("other", false)();
    otherDone.count_down();
  });
  otherDone.wait();
  {
    // A foreground thread is free, but not for the flood while it has jobs running.
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.size(), 3u);
  }
  release.count_down();
  allDone.wait();
  ASSERT_EQ(seen.size(), 4u);
  const int base = seen[0].second;
  EXPECT_EQ(seen[0], (std::pair<std::string, int>{"flood0", base}));
  EXPECT_EQ(seen[1], (std::pair<std::string, int>{"flood1", base + 10}));
  EXPECT_EQ(seen[2], (std::pair<std::string, int>{"other", base}));
  // Once nothing of the flood runs any more, either kind of thread may take its last job.
  EXPECT_EQ(seen[3].first, "flood2");
}

}  // namespace
}  // namespace quorrel::workpool
