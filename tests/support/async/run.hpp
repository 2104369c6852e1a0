#pragma once

#include "platform/base/awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <type_traits>

namespace quorrel::testing {

// Runs `task` on `context` until it has finished and returns its value; an exception that
// escapes the task is rethrown here. Other work on the context (connections' own coroutines)
// keeps running meanwhile, and is left on it when the task is done.
template <typename T>
T Run(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
  std::exception_ptr failure;
  bool done = false;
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
      [&](std::exception_ptr e) {
        failure = e;
        done = true;
      });
  while (!done) {
    context.restart();
    context.run_one();
  }
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*out);
}

// Runs `task` on a private io_context, then lets whatever else it started there finish.
template <typename T>
T RunSync(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  if constexpr (std::is_void_v<T>) {
    Run(context, std::move(task));
    context.restart();
    context.run();
  } else {
    T value = Run(context, std::move(task));
    context.restart();
    context.run();
    return value;
  }
}

}  // namespace quorrel::testing
