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

// The plain access line of every request that enters the chain, with the errors recorded on
// it; written through `logger`, so that on standard output it follows the request's entry.
web::RequestHandler AccessLog(std::shared_ptr<logging::Logger> logger);

// The entry's fields for one request.
logging::LogFields RequestLogFields(const web::AccessLogParams& params,
                                    config::Environment environment);

// The entry's level for a status.
logging::Level RequestLogLevel(int status);

}  // namespace quorrel::middleware
