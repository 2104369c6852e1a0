#pragma once

// Include only where a coroutine hands work to a WorkPool: this pulls in Asio's coroutine
// machinery.

#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>

#include "platform/workpool/workpool.hpp"

namespace quorrel::workpool {

// Runs `job` on one of the pool's threads while the calling coroutine is suspended; the
// coroutine resumes on its own executor with the job's result. An exception thrown by the job
// is rethrown in the coroutine.
template <typename Job>
requires(!std::is_void_v<std::invoke_result_t<Job&>>)
    boost::asio::awaitable<std::invoke_result_t<Job&>> RunOn(WorkPool& pool, Job job) {
  using R = std::invoke_result_t<Job&>;
  auto initiate = [&pool](auto handler, Job work) {
    // Keeps the caller's io_context running until the result has been handed back.
    auto home = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    pool.CountSubmitted();
    boost::asio::post(pool.Context(), [work = std::move(work), handler = std::move(handler),
                                       home = std::move(home)]() mutable {
      WorkPool::EnterJob();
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

}  // namespace quorrel::workpool
