/*
 * Starts a coroutine that nobody awaits and turns an exception that ends it into a line on
 * standard error, then a callback.
 */
#include "platform/pg/background.hpp"

#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <string>

#include "platform/text/text.hpp"

namespace quorrel::pg::detail {

namespace {

// `error` must not be null; the completion handler checks that first.
std::string Describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

}  // namespace

void SpawnBackground(const boost::asio::any_io_executor& executor,
                     boost::asio::awaitable<void> task, const char* what,
                     std::function<void()> onFailure) {
  // `what` is kept as a bare pointer, so its text must outlive the task.
  boost::asio::co_spawn(executor, std::move(task),
                        [what, onFailure = std::move(onFailure)](std::exception_ptr error) {
                          // Null means the task ran to its end, which doesn't count as failure:
                          // `onFailure` is not called.
                          if (!error) return;
                          text::WriteToStderr(std::string("database: ") + what +
                                              " stopped: " + Describe(error) + "\n");
                          if (onFailure) onFailure();
                        });
}

}  // namespace quorrel::pg::detail
