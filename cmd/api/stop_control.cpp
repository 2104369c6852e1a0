/*
 * Turns stop signals into an immediate exit or a graceful shutdown, depending on whether a server
 * has been handed over yet. main supplies the logger and later the server, and the signal callback
 * reads both under one mutex. In the graceful case the callback only starts the shutdown; once the
 * server's Run returns in main, Finish writes the last entry. Both ways out end in exitAfter,
 * which limits how long flushing may take.
 */
#include "cmd/api/stop_control.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/signals/stop_signals.hpp"

namespace quorrel::app {

namespace {

constexpr const char* kStopped = "🛑 Server stopped";

// Ends the process after `flush`, or regardless once `patience` has passed: an output nobody
// reads must not keep a process that was told to end.
[[noreturn]] void exitAfter(const std::function<void()>& flush, int status,
                            std::chrono::seconds patience) {
  // Started before the flush, so the limit holds even if the flush blocks forever.
  std::thread([status, patience] {
    std::this_thread::sleep_for(patience);
    std::_Exit(status);
  }).detach();
  flush();
  // _Exit runs no destructors or exit handlers and need not flush stdio, so that is done here.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

StopControl::StopControl() {
  signals::StopSignals::Install().OnSignal(
      [this](int signal, int count) { onSignal(signal, count); });
}

void StopControl::LoggerReady(std::shared_ptr<logging::Logger> logger) {
  std::lock_guard lock(mutex_);
  logger_ = std::move(logger);
}

void StopControl::Serving(std::shared_ptr<http::APIServer> server, std::chrono::seconds timeout,
                          std::function<void()> drained) {
  std::lock_guard lock(mutex_);
  server_ = std::move(server);
  timeout_ = timeout;
  drained_ = std::move(drained);
}

void StopControl::onSignal(int signal, int count) {
  std::unique_lock lock(mutex_, std::defer_lock);
  if (count > 1) {
    // A second signal must not wait for whatever the first one is doing.
    std::shared_ptr<logging::Logger> logger;
    // If the first signal's callback still holds the mutex, the logger stays null and the process
    // ends without an entry.
    if (lock.try_lock()) {
      logger = logger_;
      lock.unlock();
    }
    endAtOnce(std::move(logger), signal, count);
  }
  lock.lock();
  if (!server_) {  // still starting: nothing to finish
    std::shared_ptr<logging::Logger> logger = logger_;
    lock.unlock();
    endAtOnce(std::move(logger), signal, count);
  }
  signal_ = signals::SignalName(signal);
  // Set before Shutdown, so that main finds Stopping() true when Run returns and calls Finish
  // instead of Fatal.
  stopping_.store(true);
  if (logger_) {
    logger_
        ->WithFields(
            {{"signal", signal_}, {"timeout_seconds", static_cast<std::int64_t>(timeout_.count())}})
        .Info("⏳ Shutting down: finishing the requests in flight");
  }
  server_->Shutdown(std::chrono::steady_clock::now() + timeout_, drained_);
}

void StopControl::endAtOnce(std::shared_ptr<logging::Logger> logger, int signal, int count) {
  exitAfter(
      [&] {
        if (!logger) return;
        logging::LogFields fields{{"signal", signals::SignalName(signal)}};
        if (count > 1) {
          logger->WithFields(std::move(fields))
              .Warn("🛑 Server stopped at once by a second signal");
        } else {
          logger->WithFields(std::move(fields)).Info(kStopped);
        }
        logger->Flush();
      },
      count > 1 ? 1 : 0, std::chrono::seconds(1));
}

void StopControl::Finish(std::uint64_t cut) {
  std::shared_ptr<logging::Logger> logger;
  std::string signal;
  {
    // Copied and released before the flush, so a second signal meanwhile can still get the logger.
    std::lock_guard lock(mutex_);
    logger = logger_;
    signal = signal_;
  }
  exitAfter(
      [&] {
        if (!logger) return;
        logging::LogFields fields{{"signal", signal}};
        if (cut > 0) fields.Set("requests_cut", cut);
        logger->WithFields(std::move(fields)).Info(kStopped);
        logger->Flush();
      },
      0, std::chrono::seconds(5));
}

}  // namespace quorrel::app
