#include "internal/delivery/http/middleware/metrics/metrics.hpp"

namespace quorrel::middleware {

web::RequestHandler MetricsMiddleware(std::shared_ptr<metrics::MetricsService> metricsService) {
  return metrics::NewRequestRecorder(std::move(metricsService));
}

}  // namespace quorrel::middleware
