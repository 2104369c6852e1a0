#include "platform/workpool/workpool.hpp"

#include <sched.h>

namespace quorrel::workpool {

WorkPool::WorkPool(std::size_t threads) {
  const std::size_t count = threads == 0 ? 1 : threads;
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    workers_.emplace_back([this] { Work(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_)
    worker.join();
}

void WorkPool::EnterJob() {
  thread_local bool marked = false;
  if (marked) return;
  marked = true;
  // SCHED_BATCH marks the thread as non-interactive, CPU-bound work: the kernel disfavours it
  // slightly in wake-up decisions, so request threads that wake get the CPU a little sooner,
  // while the hash keeps its fair share (a lower nice value would starve logins on a busy host).
  // Where the policy cannot be set the thread simply stays as it was.
  const sched_param none{};
  (void)::sched_setscheduler(0, SCHED_BATCH, &none);
}

void WorkPool::Enqueue(std::string_view queue, std::unique_ptr<AnyJob> job) {
  submitted_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    auto& jobs = queues_[std::string(queue)];
    if (jobs.empty()) turns_.emplace_back(queue);
    jobs.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkPool::Work() {
  for (;;) {
    std::unique_ptr<AnyJob> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
      if (stopping_) return;
      std::string queue = std::move(turns_.front());
      turns_.pop_front();
      auto found = queues_.find(queue);
      job = std::move(found->second.front());
      found->second.pop_front();
      if (found->second.empty()) {
        queues_.erase(found);
      } else {
        turns_.push_back(std::move(queue));
      }
    }
    EnterJob();
    job->Run();
  }
}

}  // namespace quorrel::workpool
