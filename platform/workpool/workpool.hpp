#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace boost::asio {
class thread_pool;
}

namespace quorrel::workpool {

// A fixed number of threads for CPU-heavy jobs (password hashing, say) that must never run on an
// I/O thread. Coroutines hand work to it with RunOn (run_on.hpp) and resume on their own
// executor when it is done. Jobs queue without bound; at most Threads() of them run at once.
class WorkPool {
 public:
  explicit WorkPool(std::size_t threads);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  // Waits for the running jobs; queued ones are dropped.
  ~WorkPool();

  std::size_t Threads() const { return threads_; }
  // Jobs handed to the pool so far, queued ones included.
  std::uint64_t JobsSubmitted() const { return submitted_.load(std::memory_order_relaxed); }
  void CountSubmitted() { submitted_.fetch_add(1, std::memory_order_relaxed); }
  // Called by every job before it runs: marks the pool's thread as running CPU-bound batch work
  // (once per thread), which the kernel disfavours slightly against threads that wake.
  static void EnterJob();
  boost::asio::thread_pool& Context() { return *pool_; }

 private:
  std::size_t threads_;
  std::atomic<std::uint64_t> submitted_{0};
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace quorrel::workpool
