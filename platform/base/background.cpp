/*
 * A task runs as one coroutine that loops over run, report and pause until a run returns or the
 * policy says stop. That coroutine and its completion handler share one constant copy of the task,
 * so the name outlives the coroutine for the last report.
 */
#include "platform/base/background.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

#include "platform/base/exception_text.hpp"
#include "platform/text/text.hpp"

namespace quorrel::base {

namespace asio = boost::asio;

namespace {

void report(const BackgroundTask& task, const std::string& text) {
  if (task.report) {
    task.report(text);
  } else {
    text::WriteToStderr(text + "\n");
  }
}

asio::awaitable<void> supervise(std::shared_ptr<const BackgroundTask> task) {
  for (;;) {
    // Carries the exception out of the handler, because co_await is not allowed inside a catch
    // block and the restart pause needs it.
    std::exception_ptr failure;
    try {
      co_await task->run();
      co_return;
    } catch (...) {
      failure = std::current_exception();
    }
    report(*task, task->name + " failed: " + DescribeException(failure));
    if (task->after == AfterFailure::Stop) co_return;
    asio::steady_timer pause(co_await asio::this_coro::executor, task->restartPause);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace

void SpawnBackground(const asio::any_io_executor& executor, BackgroundTask task) {
  auto owned = std::make_shared<const BackgroundTask>(std::move(task));
  asio::co_spawn(executor, supervise(owned), [owned](std::exception_ptr failure) {
    // Only the report itself, or the pause, can get here.
    if (failure) text::WriteToStderr(owned->name + " failed: " + DescribeException(failure) + "\n");
  });
}

}  // namespace quorrel::base
