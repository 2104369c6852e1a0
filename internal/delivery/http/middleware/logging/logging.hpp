#pragma once

#include <memory>

#include "internal/infrastructure/config/config.hpp"
#include "internal/infrastructure/logging/logger.hpp"
#include "platform/web/access_log.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::middleware {

// One "HTTP Request" entry per request, written when the rest of the chain has finished: at
// level error for statuses from 500, warning from 400, info below.
web::RequestHandler LoggingMiddleware(std::shared_ptr<logging::Logger> logger,
                                      std::shared_ptr<const config::Config> config);

// The entry's fields for one request.
logging::LogFields RequestLogFields(const web::AccessLogParams& params,
                                    config::Environment environment);

// The entry's level for a status.
logging::Level RequestLogLevel(int status);

}  // namespace quorrel::middleware
