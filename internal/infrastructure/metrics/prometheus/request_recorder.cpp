/*
 * Wraps the rest of the handler chain to time each request and report it to the metrics service.
 * Route and status are read only after the chain finishes; if it throws, nothing is recorded.
 */
#include "internal/infrastructure/metrics/prometheus/prometheus.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::metrics {

web::RequestHandler NewRequestRecorder(std::shared_ptr<MetricsService> service, MonotonicNow now) {
  return [service = std::move(service),
          now](web::RequestContext& ctx) -> boost::asio::awaitable<void> {
    const auto start = now();
    co_await ctx.Next();
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now() - start);
    service->RecordHTTPRequest(ctx.Method(), ctx.FullPath(), ctx.StatusCode(), elapsed);
  };
}

}  // namespace quorrel::metrics
