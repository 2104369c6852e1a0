#include "internal/delivery/http/middleware/logging/logging.hpp"

#include <string>
#include <string_view>

#include "platform/timeutil/duration_text.hpp"

namespace quorrel::middleware {

namespace {

// Writes the "HTTP Request" entries of one LoggingMiddleware.
struct EntryWriter {
  std::shared_ptr<logging::Logger> logger;
  config::Environment environment;

  void Write(const web::AccessLogParams& params) const { WriteThen(params, {}); }

  // The entry, then `plain` on standard output, handed to the logger together.
  void WriteThen(const web::AccessLogParams& params, std::string_view plain) const {
    const logging::Level level = RequestLogLevel(params.statusCode);
    if (!logger->IsEnabled(level)) {
      if (!plain.empty()) logger->WritePlain(plain);
      return;
    }
    const logging::LogFields fields = RequestLogFields(params, environment);
    logger->WriteThenPlain(level, &fields, "HTTP Request", plain);
  }
};

// One request's timing, in AccessLog's coroutine frame and lent to the rest of the chain while
// it runs; request logging finds it and leaves its entry to be written with the line.
struct RequestTiming {
  std::chrono::steady_clock::time_point start;
  const EntryWriter* entry = nullptr;  // set once the request came back through request logging
};

// The request as answered: the clock's second and last reading for it.
web::AccessLogParams answered(web::RequestContext& ctx, std::chrono::steady_clock::time_point start,
                              const RequestClock& clock) {
  web::AccessLogParams params;
  params.ctx = &ctx;
  params.latency = clock.monotonic() - start;
  params.timeStamp = clock.wall();
  // Read after the chain has returned, since handlers set the status while it runs.
  params.statusCode = ctx.StatusCode();
  params.clientIP = ctx.ClientIP();
  params.method = ctx.Method();
  // Nothing in the chain rewrites the request, so its path and query are as they were.
  params.path = ctx.Path();
  params.rawQuery = ctx.Req().rawQuery;
  return params;
}

}  // namespace

logging::Level RequestLogLevel(int status) {
  if (status >= 500) return logging::Level::Error;
  if (status < 400) return logging::Level::Info;
  return logging::Level::Warning;
}

logging::LogFields RequestLogFields(const web::AccessLogParams& params,
                                    config::Environment environment) {
  std::string path(params.path);
  if (!params.rawQuery.empty()) {
    path.push_back('?');
    path.append(params.rawQuery);
  }
  std::string latency;
  timeutil::AppendDuration(latency, params.latency);
  logging::LogFields fields;
  fields.reserve(11);
  fields.Set("service", "quorrel-app");
  fields.Set("environment", config::EnvironmentName(environment));
  fields.Set("version", "1.0.0");
  fields.Set("method", params.method);
  fields.Set("path", std::move(path));
  fields.Set("status", params.statusCode);
  fields.Set("latency", std::move(latency));
  fields.Set("client_ip", params.clientIP);
  fields.Set("user_agent", params.ctx ? params.ctx->Header("User-Agent") : std::string_view());
  fields.Set("timestamp",
             logging::FormatTimestamp(params.timeStamp.UnixSeconds(), params.timeStamp.Offset()));
  if (params.ctx != nullptr && !params.ctx->FailureCause().empty()) {
    fields.Set("error", params.ctx->FailureCause());
  }
  return fields;
}

web::RequestHandler AccessLog(std::shared_ptr<logging::Logger> logger, RequestClock clock) {
  const bool colours = web::AccessLineColours();
  return [logger = std::move(logger), colours,
          clock](web::RequestContext& ctx) -> boost::asio::awaitable<void> {
    RequestTiming timing{clock.monotonic()};
    const web::Lend<RequestTiming> lent(ctx, timing);
    co_await ctx.Next();
    const web::AccessLogParams params = answered(ctx, timing.start, clock);
    thread_local std::string line;
    line.clear();
    web::AppendDefaultAccessLine(line, params, colours);
    if (timing.entry != nullptr) {
      timing.entry->WriteThen(params, line);
    } else {
      logger->WritePlain(line);
    }
  };
}

web::RequestHandler LoggingMiddleware(std::shared_ptr<logging::Logger> logger,
                                      std::shared_ptr<const config::Config> config,
                                      RequestClock clock) {
  return [entry = EntryWriter{std::move(logger), config->Environment},
          clock](web::RequestContext& ctx) -> boost::asio::awaitable<void> {
    if (RequestTiming* timing = ctx.Lent<RequestTiming>()) {
      co_await ctx.Next();
      timing->entry = &entry;
      co_return;
    }
    const auto start = clock.monotonic();
    co_await ctx.Next();
    entry.Write(answered(ctx, start, clock));
  };
}

}  // namespace quorrel::middleware
