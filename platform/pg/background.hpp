#pragma once

// Internal to platform/pg: the one way this package runs work in the background.

#include "platform/base/awaitable.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <functional>

namespace quorrel::pg::detail {

// Runs `task` on `executor` with no one awaiting it. An exception it lets out (a fault of this
// package: none is expected) never reaches the event loop's run(): it is reported on standard
// error with `what`, the task stops, and `onFailure` runs on the executor, so that its owner
// fails or restarts what the task looked after.
void SpawnBackground(const boost::asio::any_io_executor& executor,
                     boost::asio::awaitable<void> task, const char* what,
                     std::function<void()> onFailure = {});

}  // namespace quorrel::pg::detail
