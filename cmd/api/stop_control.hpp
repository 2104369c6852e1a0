#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "internal/delivery/http/router/api_server.hpp"
#include "internal/infrastructure/logging/logger.hpp"

namespace quorrel::app {

// What SIGTERM and SIGINT do as the process goes from start-up to serving.
//
// During start-up nothing is in flight: a signal ends the process at once, with exit status 0,
// after the log holds everything written so far and a stop entry. While serving, the first
// signal begins a graceful stop of the server; a second one ends the process at once.
class StopControl {
 public:
  // Takes the signals over; construct it first in main, before any other thread starts.
  StopControl();

  // The final entries go to `logger` from now on.
  void LoggerReady(std::shared_ptr<logging::Logger> logger);
  // Serving is about to begin: a signal now stops `server`, letting requests finish for up to
  // `timeout`, and `drained` runs once they have (see web::Server's Shutdown).
  void Serving(std::shared_ptr<http::APIServer> server, std::chrono::seconds timeout,
               std::function<void()> drained);
  // Whether a graceful stop has begun.
  bool Stopping() const { return stopping_.load(); }
  // Writes the stop entry, with the number of requests cut when there were any, flushes the
  // log and ends the process with exit status 0.
  [[noreturn]] void Finish(std::uint64_t cut);

 private:
  void onSignal(int signal, int count);
  [[noreturn]] static void endAtOnce(std::shared_ptr<logging::Logger> logger, int signal,
                                     int count);

  std::mutex mutex_;
  std::shared_ptr<logging::Logger> logger_;
  std::shared_ptr<http::APIServer> server_;
  std::chrono::seconds timeout_{0};
  std::function<void()> drained_;
  std::atomic<bool> stopping_{false};
  std::string signal_;  // the signal that began the stop
};

}  // namespace quorrel::app
