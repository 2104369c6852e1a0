#pragma once

#include <memory>

#include "internal/usecase/counter/service.hpp"
#include "platform/base/awaitable.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::handlers {

// The counter endpoints under /api/v1/counters, all behind the authentication middleware. The
// caller is the "user_id" it stored (0 when absent, which owns nothing).
class CounterHandler {
 public:
  explicit CounterHandler(std::shared_ptr<const counter::CounterService> counterService);

  boost::asio::awaitable<void> Create(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> List(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> Get(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> Update(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> Delete(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> Increment(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> DeleteEntry(web::RequestContext& ctx) const;
  // An entry of a chosen day, a change of an entry, and a whole history at once.
  boost::asio::awaitable<void> AddEntry(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> UpdateEntry(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> ImportEntries(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> GetEntries(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> GetStats(web::RequestContext& ctx) const;

 private:
  std::shared_ptr<const counter::CounterService> counterService_;
};

std::shared_ptr<CounterHandler> NewCounterHandler(
    std::shared_ptr<const counter::CounterService> counterService);

}  // namespace quorrel::handlers
