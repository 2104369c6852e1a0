#pragma once

#include "platform/base/awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <type_traits>

namespace quorrel::testing {

// Runs `task` to completion on a private io_context and returns its result; an exception that
// escapes the task is rethrown here.
template <typename T>
T RunSync(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        if constexpr (std::is_void_v<T>) {
          co_await std::move(task);
          out.emplace(true);
        } else {
          out.emplace(co_await std::move(task));
        }
      },
      [&](std::exception_ptr e) { failure = e; });
  context.run();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*out);
}

}  // namespace quorrel::testing
