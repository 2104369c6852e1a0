#include "internal/delivery/http/middleware/logging/logging.hpp"

#include "platform/web/duration_text.hpp"

namespace quorrel::middleware {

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
  web::AppendDuration(latency, params.latency);
  logging::LogFields fields;
  fields.reserve(10);
  fields.Set("service", "quorrel-app");
  fields.Set("environment", config::EnvironmentName(environment));
  fields.Set("version", "1.0.0");
  fields.Set("method", params.method);
  fields.Set("path", std::move(path));
  fields.Set("status", params.statusCode);
  fields.Set("latency", std::move(latency));
  fields.Set("client_ip", params.clientIP);
  fields.Set("user_agent", params.ctx ? params.ctx->Header("User-Agent") : std::string_view());
  fields.Set("timestamp", logging::FormatTimestamp(params.timeStamp.UnixSeconds(),
                                                   params.timeStamp.Offset()));
  return fields;
}

web::RequestHandler LoggingMiddleware(std::shared_ptr<logging::Logger> logger,
                                      std::shared_ptr<const config::Config> config) {
  const config::Environment environment = config->Environment;
  return web::AccessLogMiddleware(
      [logger = std::move(logger), environment](const web::AccessLogParams& params) {
        const logging::Level level = RequestLogLevel(params.statusCode);
        if (!logger->IsEnabled(level)) return;
        logging::LogEntry entry = logger->WithFields(RequestLogFields(params, environment));
        switch (level) {
          case logging::Level::Error:
            entry.Error("HTTP Request");
            break;
          case logging::Level::Warning:
            entry.Warn("HTTP Request");
            break;
          default:
            entry.Info("HTTP Request");
            break;
        }
      });
}

web::RequestHandler AccessLog(std::shared_ptr<logging::Logger> logger) {
  const bool colours = web::AccessLineColours();
  return web::AccessLogMiddleware(
      [logger = std::move(logger), colours](const web::AccessLogParams& params) {
        thread_local std::string line;
        line.clear();
        web::AppendDefaultAccessLine(line, params, colours);
        logger->WritePlain(line);
      });
}

}  // namespace quorrel::middleware
