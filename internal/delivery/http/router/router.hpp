#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/delivery/http/handlers/auth_handler.hpp"
#include "internal/delivery/http/handlers/counter_handler.hpp"
#include "internal/domain/repositories/idempotency_repository.hpp"
#include "internal/infrastructure/config/config.hpp"
#include "internal/infrastructure/logging/logger.hpp"
#include "internal/infrastructure/metrics/prometheus/prometheus.hpp"
#include "internal/infrastructure/security/jwt/jwt.hpp"
#include "internal/usecase/auth/token_check.hpp"
#include "platform/base/result.hpp"
#include "platform/web/cors.hpp"
#include "platform/web/engine.hpp"
#include "platform/web/server.hpp"

namespace quorrel::http {

// The HTTP layer of the API: the engine with its global middleware, the route table, the
// front-end files and the fallback.
class Router {
 public:
  Router(std::shared_ptr<const handlers::AuthHandler> authHandler,
         std::shared_ptr<const handlers::CounterHandler> counterHandler,
         std::shared_ptr<const config::Config> config, std::shared_ptr<logging::Logger> logger,
         std::shared_ptr<metrics::MetricsService> metricsService,
         std::shared_ptr<const security::JWTService> jwtService,
         std::shared_ptr<repositories::IdempotencyRepository> idempotencyKeys,
         std::shared_ptr<const auth::TokenCheck> tokenCheck = nullptr);

  // Installs CORS, metrics and request logging, then the routes, the static files and the
  // fallback. Called once, before Run.
  void SetupRoutes();

  // Serves on ":" + Port until the server fails, with that error, or until a graceful stop
  // begun by Shutdown has finished, with success.
  base::Result<void> Run();

  // Begins a graceful stop of Run from any thread and returns at once (see web::Server's
  // Shutdown); asked before Run serves, Run returns at once.
  void Shutdown(std::chrono::steady_clock::time_point deadline, std::function<void()> drained);
  // The requests a graceful stop cut at its deadline.
  std::uint64_t CutRequests() const;

  web::Engine& Engine() { return *engine; }

 private:
  std::unique_ptr<web::Engine> engine;
  std::shared_ptr<const handlers::AuthHandler> authHandler;
  std::shared_ptr<const handlers::CounterHandler> counterHandler;
  std::shared_ptr<const config::Config> config;
  std::shared_ptr<logging::Logger> logger;
  std::shared_ptr<metrics::MetricsService> metricsService;
  std::shared_ptr<const security::JWTService> jwtService;
  std::shared_ptr<repositories::IdempotencyRepository> idempotencyKeys;
  std::shared_ptr<const auth::TokenCheck> tokenCheck;

  mutable std::mutex serverMutex;
  // Kept once Run returns: the database handle must be closed before the server's loops go.
  std::unique_ptr<web::Server> server;
  struct PendingStop {
    std::chrono::steady_clock::time_point deadline;
    std::function<void()> drained;
  };
  std::optional<PendingStop> pendingStop;
};

// Sets the engine's run mode from the configuration, creates the engine with the access log
// and panic recovery installed, and keeps the references.
std::shared_ptr<Router> NewRouter(
    std::shared_ptr<const handlers::AuthHandler> authHandler,
    std::shared_ptr<const handlers::CounterHandler> counterHandler,
    std::shared_ptr<const config::Config> config, std::shared_ptr<logging::Logger> logger,
    std::shared_ptr<metrics::MetricsService> metricsService,
    std::shared_ptr<const security::JWTService> jwtService,
    std::shared_ptr<repositories::IdempotencyRepository> idempotencyKeys,
    std::shared_ptr<const auth::TokenCheck> tokenCheck = nullptr);

// The allowed cross-origin callers and what they may send.
web::CorsConfig CorsSettings();

}  // namespace quorrel::http
