#include "platform/pg/cancel_worker.hpp"

#include <libpq-fe.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace quorrel::pg {
namespace {

// One thread for the whole process, started on first use. It is never stopped: cancel requests
// are rare and the thread mostly sleeps, and stopping it at exit would race with late requests.
class CancelWorker {
 public:
  static CancelWorker& Instance() {
    static CancelWorker* worker = new CancelWorker();  // deliberately never destroyed
    return *worker;
  }

  void Submit(PGcancel* cancel, std::function<void()> done) {
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back(cancel, std::move(done));
    }
    wake_.notify_one();
  }

 private:
  CancelWorker() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    for (;;) {
      std::pair<PGcancel*, std::function<void()>> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      char message[256];
      PQcancel(job.first, message, sizeof message);
      PQfreeCancel(job.first);
      if (job.second) job.second();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<PGcancel*, std::function<void()>>> queue_;
};

}  // namespace

void SendCancelInBackground(pg_cancel* cancel, std::function<void()> done) {
  CancelWorker::Instance().Submit(cancel, std::move(done));
}

}  // namespace quorrel::pg
