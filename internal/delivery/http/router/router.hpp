#pragma once

#include <memory>

#include "internal/delivery/http/handlers/auth_handler.hpp"
#include "internal/delivery/http/handlers/counter_handler.hpp"
#include "internal/domain/repositories/idempotency_repository.hpp"
#include "internal/infrastructure/config/config.hpp"
#include "internal/infrastructure/logging/logger.hpp"
#include "internal/infrastructure/metrics/prometheus/prometheus.hpp"
#include "internal/infrastructure/security/jwt/jwt.hpp"
#include "internal/usecase/auth/token_check.hpp"
#include "platform/web/cors.hpp"
#include "platform/web/engine.hpp"

namespace quorrel::http {

// What the route table hands requests to and logs through.
struct RouterDeps {
  std::shared_ptr<const handlers::AuthHandler> authHandler;
  std::shared_ptr<const handlers::CounterHandler> counterHandler;
  std::shared_ptr<const config::Config> config;
  std::shared_ptr<logging::Logger> logger;
  std::shared_ptr<metrics::MetricsService> metricsService;
  std::shared_ptr<const security::JWTService> jwtService;
  std::shared_ptr<repositories::IdempotencyRepository> idempotencyKeys;
  // Optional: without it, a valid token is accepted whatever became of its user.
  std::shared_ptr<const auth::TokenCheck> tokenCheck;
};

// The route table of the API: the engine with its global middleware, the routes, the front-end
// files and the fallback. Serving it is APIServer's part.
class Router {
 public:
  explicit Router(RouterDeps collaborators);

  // Installs CORS, metrics and request logging, then the routes, the static files and the
  // fallback. Called once, before the table serves.
  void SetupRoutes();

  // The whole table as one handler; valid while this router lives.
  web::RequestHandler Handler() const;

  web::Engine& Engine() { return *engine_; }

 private:
  RouterDeps deps_;
  std::unique_ptr<web::Engine> engine_;
};

// Sets the engine's run mode from the configuration, creates the engine with the access log
// and panic recovery installed, and keeps the collaborators.
std::shared_ptr<Router> NewRouter(RouterDeps collaborators);

// The allowed cross-origin callers and what they may send.
web::CorsConfig CorsSettings();

}  // namespace quorrel::http
