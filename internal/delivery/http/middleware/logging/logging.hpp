#pragma once

#include <chrono>
#include <memory>

#include "internal/infrastructure/config/config.hpp"
#include "internal/infrastructure/logging/logger.hpp"
#include "platform/timeutil/zoned_time.hpp"
#include "platform/web/access_log.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::middleware {

// The clock that times requests; tests give their own.
struct RequestClock {
  std::chrono::steady_clock::time_point (*monotonic)() = std::chrono::steady_clock::now;
  timeutil::ZonedTime (*wall)() = timeutil::ZonedTime::Now;
};

// The plain access line of every request that enters the chain, with the errors recorded on
// it, written through `logger` when the whole chain has finished. It also times the request
// for LoggingMiddleware further down the chain: the clock is read once as the request enters
// and once when it is answered, and the request's entry and its access line both report that
// one span and that one completion time, the entry first.
web::RequestHandler AccessLog(std::shared_ptr<logging::Logger> logger, RequestClock clock = {});

// One "HTTP Request" entry for each request that comes back through it without an exception: at
// level error for statuses from 500, warning from 400, info below. Below AccessLog the entry is
// written by AccessLog, beside the access line; without it, this times the rest of the chain
// and writes the entry itself.
web::RequestHandler LoggingMiddleware(std::shared_ptr<logging::Logger> logger,
                                      std::shared_ptr<const config::Config> config,
                                      RequestClock clock = {});

// The entry's fields for one request.
logging::LogFields RequestLogFields(const web::AccessLogParams& params,
                                    config::Environment environment);

// The entry's level for a status.
logging::Level RequestLogLevel(int status);

}  // namespace quorrel::middleware
