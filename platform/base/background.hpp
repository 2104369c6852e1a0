#pragma once

#include "platform/base/awaitable.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <string>

namespace quorrel::base {

// What follows when a background task ends by an exception.
enum class AfterFailure { Stop, Restart };

// A coroutine that works beside the requests: a sweeper, an accept loop, a timer.
struct BackgroundTask {
  std::string name;  // begins its failure report: "<name> failed: <what>"
  std::function<boost::asio::awaitable<void>()> run;
  AfterFailure after = AfterFailure::Stop;
  // Before a restart, so that a task that fails at once does not spin.
  std::chrono::milliseconds restartPause{1000};
  // Told of each failure, on the executor's thread. Without it the report goes to standard
  // error.
  std::function<void(const std::string& report)> report;
};

// Runs `task` on `executor` under the one failure policy of background work: an exception that
// leaves it never reaches io_context::run. It is reported, and the task either stops or, after
// the pause, runs again from the start. A run that returns ends the task.
void SpawnBackground(const boost::asio::any_io_executor& executor, BackgroundTask task);

}  // namespace quorrel::base
