#include "platform/workpool/workpool.hpp"

#include <sched.h>

#include <utility>

#include <boost/asio/thread_pool.hpp>

namespace quorrel::workpool {

WorkPool::WorkPool(std::size_t threads)
    : threads_(threads == 0 ? 1 : threads),
      pool_(std::make_unique<boost::asio::thread_pool>(threads_)) {}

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

WorkPool::~WorkPool() {
  pool_->stop();
  pool_->join();
}

}  // namespace quorrel::workpool
