#pragma once

#include <chrono>
#include <memory>

#include "internal/infrastructure/metrics/prometheus/prometheus.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::middleware {

using MonotonicNow = std::chrono::steady_clock::time_point (*)();

// Times every request through the rest of the chain (request logging, authentication, the
// handler) and reports it to `metricsService` with RecordHTTPRequest: the method as received,
// the matched route's template (empty when no route matched), the final status and the time
// the rest of the chain took. Installed after CORS, so preflights and refused origins are not
// counted; a request whose handler throws is not recorded either.
web::RequestHandler MetricsMiddleware(std::shared_ptr<metrics::MetricsService> metricsService,
                                      MonotonicNow now = std::chrono::steady_clock::now);

}  // namespace quorrel::middleware
