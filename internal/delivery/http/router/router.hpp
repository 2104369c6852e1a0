#pragma once

#include <memory>

#include "internal/delivery/http/handlers/auth_handler.hpp"
#include "internal/delivery/http/handlers/counter_handler.hpp"
#include "internal/infrastructure/config/config.hpp"
#include "internal/infrastructure/logging/logger.hpp"
#include "internal/infrastructure/metrics/prometheus/prometheus.hpp"
#include "internal/infrastructure/security/jwt/jwt.hpp"
#include "platform/base/result.hpp"
#include "platform/web/cors.hpp"
#include "platform/web/engine.hpp"

namespace quorrel::http {

// The HTTP layer of the API: the engine with its global middleware, the route table, the
// front-end files and the fallback.
class Router {
 public:
  Router(std::shared_ptr<const handlers::AuthHandler> authHandler,
         std::shared_ptr<const handlers::CounterHandler> counterHandler,
         std::shared_ptr<const config::Config> config, std::shared_ptr<logging::Logger> logger,
         std::shared_ptr<metrics::MetricsService> metricsService,
         std::shared_ptr<const security::JWTService> jwtService);

  // Installs CORS, metrics and request logging, then the routes, the static files and the
  // fallback. Called once, before Run.
  void SetupRoutes();

  // Serves on ":" + Port until the server fails; returns only with that error.
  base::Result<void> Run();

  web::Engine& Engine() { return *router; }

 private:
  std::unique_ptr<web::Engine> router;
  std::shared_ptr<const handlers::AuthHandler> authHandler;
  std::shared_ptr<const handlers::CounterHandler> counterHandler;
  std::shared_ptr<const config::Config> config;
  std::shared_ptr<logging::Logger> logger;
  std::shared_ptr<metrics::MetricsService> metricsService;
  std::shared_ptr<const security::JWTService> jwtService;
};

// Sets the engine's run mode from the configuration, creates the engine with the access log
// and panic recovery installed, and keeps the references.
std::shared_ptr<Router> NewRouter(std::shared_ptr<const handlers::AuthHandler> authHandler,
                                  std::shared_ptr<const handlers::CounterHandler> counterHandler,
                                  std::shared_ptr<const config::Config> config,
                                  std::shared_ptr<logging::Logger> logger,
                                  std::shared_ptr<metrics::MetricsService> metricsService,
                                  std::shared_ptr<const security::JWTService> jwtService);

// The allowed cross-origin callers and what they may send.
web::CorsConfig CorsSettings();

}  // namespace quorrel::http
