#include "internal/delivery/http/router/router.hpp"

#include "internal/delivery/http/middleware/auth/auth.hpp"
#include "internal/delivery/http/middleware/logging/logging.hpp"
#include "internal/delivery/http/middleware/metrics/metrics.hpp"
#include "platform/web/access_log.hpp"
#include "platform/web/cors.hpp"
#include "platform/web/recovery.hpp"
#include "platform/web/run_mode.hpp"
#include "platform/web/server.hpp"
#include "platform/web/static_files.hpp"

namespace quorrel::http {

namespace {

constexpr const char* kIndexPage = "./frontend/build/index.html";
constexpr const char* kStaticDirectory = "./frontend/build/static";

boost::asio::awaitable<void> health(web::RequestContext& ctx) {
  ctx.JSON(200, R"({"status":"ok"})");
  co_return;
}

boost::asio::awaitable<void> frontEndPage(web::RequestContext& ctx) {
  web::ServeFile(ctx, kIndexPage);
  co_return;
}

}  // namespace

web::CorsConfig CorsSettings() {
  web::CorsConfig cors;
  cors.allowOrigins = {"http://localhost:3000", "http://localhost:5173"};
  cors.allowMethods = {"GET", "POST", "PUT", "DELETE", "OPTIONS"};
  cors.allowHeaders = {"Origin", "Content-Type", "Accept", "Authorization"};
  cors.allowCredentials = true;
  cors.maxAge = std::chrono::hours(12);
  return cors;
}

Router::Router(std::shared_ptr<const config::Config> cfg, std::shared_ptr<logging::Logger> log,
               std::shared_ptr<metrics::MetricsService> metrics,
               std::shared_ptr<const security::JWTService> jwt)
    : config(std::move(cfg)),
      logger(std::move(log)),
      metricsService(std::move(metrics)),
      jwtService(std::move(jwt)) {
  web::SetRunMode(web::ParseRunMode(config->ServerMode).value_or(web::RunMode::Debug));
  router = std::make_unique<web::Engine>();
  web::DebugPrint(
      "[WARNING] Creating the engine with the access log and recovery middleware attached.");
  router->Use(web::DefaultAccessLog());
  router->Use(web::RecoveryMiddleware());
}

std::shared_ptr<Router> NewRouter(std::shared_ptr<const config::Config> config,
                                  std::shared_ptr<logging::Logger> logger,
                                  std::shared_ptr<metrics::MetricsService> metricsService,
                                  std::shared_ptr<const security::JWTService> jwtService) {
  return std::make_shared<Router>(std::move(config), std::move(logger), std::move(metricsService),
                                  std::move(jwtService));
}

void Router::SetupRoutes() {
  router->Use(web::CorsMiddleware(CorsSettings()));
  router->Use(middleware::MetricsMiddleware(metricsService));
  router->Use(middleware::LoggingMiddleware(logger, config));

  router->GET("/health", {health}, "health");

  web::RouterGroup api = router->Group("/api/v1");
  [[maybe_unused]] web::RouterGroup auth = api.Group("/auth");
  // The bearer-token check: one instance for GET /auth/me, one for the whole counter group.
  [[maybe_unused]] const web::RequestHandler profileAuth = middleware::AuthMiddleware(jwtService);
  [[maybe_unused]] web::RouterGroup counters =
      api.Group("/counters", {middleware::AuthMiddleware(jwtService)});

  router->Static("/static", kStaticDirectory);
  router->StaticFile("/", kIndexPage);
  router->NoRoute({frontEndPage});
}

base::Result<void> Router::Run() {
  auto options = web::ServerOptionsFromEnvironment();
  if (!options) return options.error();
  const std::string address = ":" + config->Port;
  web::DebugPrint(
      "[WARNING] Every proxy is trusted: the client address comes from X-Forwarded-For or "
      "X-Real-IP when they hold addresses.");
  web::Server server(*options, router->Handler());
  auto port = server.Listen(address);
  if (!port) {
    web::DebugPrintError("[ERROR] " + port.error().Message());
    return port.error();
  }
  web::DebugPrint("Listening and serving HTTP on " + address);
  base::Result<void> served = server.Serve();
  if (!served) web::DebugPrintError("[ERROR] " + served.error().Message());
  return served;
}

}  // namespace quorrel::http
