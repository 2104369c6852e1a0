#include "platform/workpool/workpool.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quorrel::workpool {

namespace {

// Background threads give way to foreground ones and to the rest of the host under load.
constexpr int kBackgroundNice = 10;

}  // namespace

WorkPool::WorkPool(std::size_t threads, std::size_t backgroundThreads) {
  const std::size_t count = threads == 0 ? 1 : threads;
  lanes_ = backgroundThreads > 0;
  workers_.reserve(count + backgroundThreads);
  for (std::size_t i = 0; i < count; ++i)
    workers_.emplace_back([this] { work(false); });
  for (std::size_t i = 0; i < backgroundThreads; ++i) {
    workers_.emplace_back([this] {
      // Raising the nice value needs no privilege; where it fails the thread simply keeps its own.
      (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
      work(true);
    });
  }
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  foregroundWake_.notify_all();
  backgroundWake_.notify_all();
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

void WorkPool::enqueue(std::string_view queue, std::unique_ptr<AnyJob> job) {
  submitted_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    auto& entry = queues_[std::string(queue)];
    if (entry.jobs.empty()) turns_.emplace_back(queue);
    entry.jobs.push_back(std::move(job));
  }
  foregroundWake_.notify_one();
  if (lanes_) backgroundWake_.notify_one();
}

std::deque<std::string>::iterator WorkPool::nextTurn(bool background) {
  if (!lanes_) return turns_.begin();
  for (auto turn = turns_.begin(); turn != turns_.end(); ++turn) {
    const bool running = queues_.at(*turn).running > 0;
    if (running == background) return turn;
  }
  return turns_.end();
}

void WorkPool::work(bool background) {
  std::condition_variable& wake = background ? backgroundWake_ : foregroundWake_;
  std::unique_lock lock(mutex_);
  for (;;) {
    auto turn = turns_.end();
    wake.wait(lock, [&] {
      if (stopping_) return true;
      turn = nextTurn(background);
      return turn != turns_.end();
    });
    if (stopping_) return;
    std::string name = std::move(*turn);
    turns_.erase(turn);
    Queue& queue = queues_.at(name);
    std::unique_ptr<AnyJob> job = std::move(queue.jobs.front());
    queue.jobs.pop_front();
    ++queue.running;
    if (!queue.jobs.empty()) turns_.push_back(name);
    // The queue's further jobs are the background threads' now.
    if (lanes_ && !queue.jobs.empty()) backgroundWake_.notify_one();
    lock.unlock();
    EnterJob();
    job->Run();
    job.reset();
    lock.lock();
    Queue& done = queues_.at(name);
    if (--done.running == 0) {
      if (done.jobs.empty()) {
        queues_.erase(name);
      } else if (lanes_) {
        // Nothing of the queue runs any more: its next job is a foreground thread's again.
        foregroundWake_.notify_one();
      }
    }
  }
}

}  // namespace quorrel::workpool
