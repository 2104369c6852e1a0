#include "platform/signals/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/exception_text.hpp"
#include "platform/text/text.hpp"

namespace quorrel::signals {
namespace {

// Runs a handler on the watcher thread, which must outlive any handler's failure: an exception
// leaving a thread would end the process.
template <typename F>
void runReported(int signal, F&& handler) {
  try {
    handler();
  } catch (...) {
    text::WriteToStderr("[signals] " + std::string(SignalName(signal)) + " handler failed: " +
                        base::DescribeException(std::current_exception()) + "\n");
  }
}

class Watcher final : public StopSignals {
 public:
  Watcher() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // A shell starts background jobs with SIGINT ignored; blocking it here would let it queue
    // instead of being discarded.
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
      sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([this, set] { watch(set); }).detach();
  }

  void OnHangup(std::function<void()> handler) override {
    std::lock_guard lock(mutex_);
    hangup_ = std::move(handler);
  }

  void OnSignal(Handler handler) override {
    std::vector<int> early;
    {
      std::lock_guard lock(mutex_);
      handler_ = std::move(handler);
      early.swap(early_);
    }
    for (int signal : early)
      deliver(signal);
  }

 private:
  void watch(sigset_t set) {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (signal == SIGHUP) {
        std::function<void()> hangup;
        {
          std::lock_guard lock(mutex_);
          hangup = hangup_;
        }
        if (hangup) runReported(signal, hangup);
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        if (!handler_) {
          early_.push_back(signal);
          continue;
        }
      }
      deliver(signal);
    }
  }

  void deliver(int signal) {
    Handler handler;
    int count = 0;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
      count = ++count_;
    }
    if (handler) runReported(signal, [&] { handler(signal, count); });
  }

  std::mutex mutex_;
  Handler handler_;
  std::function<void()> hangup_;
  std::vector<int> early_;
  int count_ = 0;
};

}  // namespace

StopSignals& StopSignals::Install() {
  // Never destroyed: the watcher may take a signal while the process is exiting.
  static Watcher* watcher = new Watcher();
  return *watcher;
}

std::string SignalName(int signal) {
  if (signal == SIGTERM) return "SIGTERM";
  if (signal == SIGINT) return "SIGINT";
  if (signal == SIGHUP) return "SIGHUP";
  return "signal " + std::to_string(signal);
}

}  // namespace quorrel::signals
