#include "platform/pg/background.hpp"

#include <boost/asio/co_spawn.hpp>
#include <cstdio>
#include <exception>
#include <string>

namespace quorrel::pg::detail {

namespace {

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
  boost::asio::co_spawn(executor, std::move(task),
                        [what, onFailure = std::move(onFailure)](std::exception_ptr error) {
                          if (!error) return;
                          const std::string line = std::string("database: ") + what +
                                                   " stopped: " + Describe(error) + "\n";
                          std::fputs(line.c_str(), stderr);
                          if (onFailure) onFailure();
                        });
}

}  // namespace quorrel::pg::detail
