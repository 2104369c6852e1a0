/*
 * Wraps the rest of the chain in two clock readings and reports the span. The method, route
 * template and status are read after the chain has returned, when the status is settled.
 */
#include "internal/delivery/http/middleware/metrics/metrics.hpp"

namespace quorrel::middleware {

web::RequestHandler MetricsMiddleware(std::shared_ptr<metrics::MetricsService> metricsService,
                                      MonotonicNow now) {
  return [service = std::move(metricsService),
          now](web::RequestContext& ctx) -> boost::asio::awaitable<void> {
    const auto start = now();
    co_await ctx.Next();
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now() - start);
    service->RecordHTTPRequest(ctx.Method(), ctx.FullPath(), ctx.StatusCode(), elapsed);
  };
}

}  // namespace quorrel::middleware
