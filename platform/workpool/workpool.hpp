#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorrel::workpool {

// A fixed number of threads for CPU-heavy jobs (password hashing, say) that must never run on an
// I/O thread. Coroutines hand work to it with RunOn (run_on.hpp) and resume on their own
// executor when it is done.
//
// Jobs wait in named queues (one per client, say): jobs of one queue run in the order they came,
// and the queues take turns, so that a queue holding many jobs delays a job of another queue by
// at most one job per busy queue instead of by all of its own. Queues are unbounded.
//
// With background threads, a queue's first job runs on a foreground thread and the jobs it has
// meanwhile run on the background threads, at a lower CPU priority (nice +10); a foreground
// thread takes only queues with nothing running. So a client with many jobs at once (a flood of
// logins from one address) has all the CPU nobody else wants, while another client's job starts
// at once on a foreground thread and gets a core before the flood's. At most Threads() jobs run
// at once, each queue holding at most one foreground thread.
class WorkPool {
 public:
  explicit WorkPool(std::size_t threads, std::size_t backgroundThreads = 0);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  // Waits for the running jobs; queued ones are dropped.
  ~WorkPool();

  std::size_t Threads() const { return workers_.size(); }
  // Jobs handed to the pool so far, queued ones included.
  std::uint64_t JobsSubmitted() const { return submitted_.load(std::memory_order_relaxed); }

  // Queues `job` (callable once, with no arguments) under `queue`.
  template <typename F>
  void Post(std::string_view queue, F job) {
    enqueue(queue, std::make_unique<Job<F>>(std::move(job)));
  }

  // Called by every job before it runs: marks the pool's thread as running CPU-bound batch work
  // (once per thread), which the kernel disfavours slightly against threads that wake.
  static void EnterJob();

 private:
  struct AnyJob {
    virtual ~AnyJob() = default;
    virtual void Run() = 0;
  };
  template <typename F>
  struct Job final : AnyJob {
    explicit Job(F f) : f(std::move(f)) {}
    void Run() override { f(); }
    F f;
  };

  struct Queue {
    std::deque<std::unique_ptr<AnyJob>> jobs;
    std::size_t running = 0;
  };

  void enqueue(std::string_view queue, std::unique_ptr<AnyJob> job);
  void work(bool background);
  // The position in turns_ of the next queue the thread may serve; turns_.end() for none.
  std::deque<std::string>::iterator nextTurn(bool background);

  std::mutex mutex_;
  std::condition_variable foregroundWake_, backgroundWake_;
  bool lanes_ = false;                             // background threads exist
  std::unordered_map<std::string, Queue> queues_;  // queues with jobs waiting or running
  std::deque<std::string> turns_;  // the queues holding jobs, each once, in serving order
  bool stopping_ = false;
  std::atomic<std::uint64_t> submitted_{0};
  std::vector<std::thread> workers_;
};

}  // namespace quorrel::workpool
