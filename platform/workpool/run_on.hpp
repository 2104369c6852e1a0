#pragma once

// Include only where a coroutine hands work to a WorkPool: this pulls in Asio's coroutine
// machinery.

#include "platform/base/awaitable.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>

#include "platform/workpool/workpool.hpp"

namespace quorrel::workpool {

// Runs `job` on one of the pool's threads, queued under `queue`, while the calling coroutine is
// suspended; the coroutine resumes on its own executor with the job's result. An exception
// thrown by the job is rethrown in the coroutine.
template <typename Job>
requires(!std::is_void_v<std::invoke_result_t<Job&>>)
    boost::asio::awaitable<std::invoke_result_t<Job&>> RunOn(WorkPool& pool, std::string_view queue,
                                                             Job job) {
  using R = std::invoke_result_t<Job&>;
  auto initiate = [&pool, queue](auto handler, Job work) {
    // Keeps the caller's io_context running until the result has been handed back.
    auto home = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    pool.Post(queue, [work = std::move(work), handler = std::move(handler),
                      home = std::move(home)]() mutable {
      std::exception_ptr failure;
      std::optional<R> result;
      try {
        result.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
      auto executor = home.get_executor();
      boost::asio::post(
          executor, [handler = std::move(handler), failure, result = std::move(result)]() mutable {
            std::move(handler)(failure, std::move(result));
          });
    });
  };
  std::optional<R> result =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                           void(std::exception_ptr, std::optional<R>)>(
          std::move(initiate), boost::asio::use_awaitable, std::move(job));
  co_return std::move(*result);
}

// The same, in the pool's common queue.
template <typename Job>
requires(!std::is_void_v<std::invoke_result_t<Job&>>)
    boost::asio::awaitable<std::invoke_result_t<Job&>> RunOn(WorkPool& pool, Job job) {
  co_return co_await RunOn(pool, std::string_view(), std::move(job));
}

}  // namespace quorrel::workpool
