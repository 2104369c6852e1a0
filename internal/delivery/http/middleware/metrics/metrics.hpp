#pragma once

#include <memory>

#include "internal/infrastructure/metrics/prometheus/prometheus.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::middleware {

// Times every request through the rest of the chain (request logging, authentication, the
// handler) and reports its method, route template, final status and duration to
// `metricsService`. Installed after CORS, so preflights and refused origins are not counted.
web::RequestHandler MetricsMiddleware(std::shared_ptr<metrics::MetricsService> metricsService);

}  // namespace quorrel::middleware
