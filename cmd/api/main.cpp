#include "cmd/api/stop_control.hpp"
#include "internal/delivery/http/handlers/auth_handler.hpp"
#include "internal/delivery/http/handlers/counter_handler.hpp"
#include "internal/delivery/http/router/api_server.hpp"
#include "internal/delivery/http/router/router.hpp"
#include "internal/infrastructure/config/config.hpp"
#include "internal/infrastructure/database/postgres/counter_repository.hpp"
#include "internal/infrastructure/database/postgres/idempotency_repository.hpp"
#include "internal/infrastructure/database/postgres/login_attempt_repository.hpp"
#include "internal/infrastructure/database/postgres/store.hpp"
#include "internal/infrastructure/database/postgres/user_repository.hpp"
#include "internal/infrastructure/logging/logger.hpp"
#include "internal/infrastructure/metrics/prometheus/prometheus.hpp"
#include "internal/infrastructure/security/jwt/jwt.hpp"
#include "internal/infrastructure/security/password/password.hpp"
#include "internal/infrastructure/throttle/list_turns.hpp"
#include "internal/usecase/auth/login_limiter.hpp"
#include "internal/usecase/auth/service.hpp"
#include "internal/usecase/auth/token_check.hpp"
#include "internal/usecase/counter/service.hpp"
#include "platform/gate/keyed_quota.hpp"
#include "platform/signals/stop_signals.hpp"
#include "platform/web/run_mode.hpp"
#include "platform/workpool/workpool.hpp"

using namespace quorrel;

int main() {
  // SIGTERM and SIGINT are taken over before any thread starts, so that no thread ever ends
  // the process by their default action.
  app::StopControl stop;

  // 1. The HTTP layer's run mode, before anything else (from the real environment, like the
  // environment detection that follows).
  web::CheckRunModeAtStart(config::LookupEnv("SERVER_MODE").value_or(""));

  // 2. Settings; a missing JWT_SECRET ends the process here.
  const std::shared_ptr<const config::Config> cfg = config::LoadConfig();

  // 3. The structured logger; until it exists, failures go to standard error in plain text.
  auto initialized = logging::InitLogger(*cfg);
  if (!initialized.ok()) {
    logging::FatalBeforeLogger("Failed to initialize logger:" + initialized.error().Message());
  }
  const std::shared_ptr<logging::Logger> logger = std::move(initialized).value();
  stop.LoggerReady(logger);
  // The HTTP layer's diagnostic lines share standard output with the log: through its writer,
  // they keep their place among its lines.
  web::SetDebugOutput([logger](std::string_view line) { logger->WritePlain(line); });
  // SIGHUP, after a rotation has renamed app.log: the next lines go to a new app.log.
  signals::StopSignals::Install().OnHangup([logger] {
    if (auto reopened = logger->ReopenFiles(); !reopened) {
      logger->WithError(reopened.error()).Error("Failed to reopen the log file");
    } else {
      logger->WithFields({{"signal", "SIGHUP"}}).Info("Log file reopened");
    }
  });

  // 4. The database: connect, ping, create the schema.
  auto connected = postgres::OpenStore(*cfg, *logger, logger);
  if (!connected.ok()) logger->WithError(connected.error()).Fatal("Failed to initialize database");
  const std::shared_ptr<postgres::Store> db = std::move(connected).value();
  logger
      ->WithFields({{"http_threads", std::uint64_t{cfg->HTTPThreads}},
                    {"db_connections_per_thread", std::uint64_t{cfg->DBConnectionsPerThread}},
                    {"bcrypt_threads", std::uint64_t{cfg->BcryptThreads}},
                    {"max_body_bytes", cfg->MaxBodyBytes}})
      .Debug("Threads and connections");

  // 5. Both repositories over the one shared handle.
  const std::shared_ptr<repositories::UserRepository> userRepo =
      postgres::NewUserRepository(db->Handle());
  const std::shared_ptr<repositories::CounterRepository> counterRepo =
      postgres::NewCounterRepository(db->Handle());
  const std::shared_ptr<repositories::IdempotencyRepository> idempotencyKeys =
      postgres::NewIdempotencyRepository(db->Handle());

  // 6. The token service, keyed with the secret's bytes as they are.
  const std::shared_ptr<security::JWTService> jwtService = security::NewJWTService(cfg->JWTSecret);

  // 7. The metrics families, registered once for the process.
  const std::shared_ptr<metrics::MetricsService> metricsService =
      metrics::NewPrometheusMetricsService();

  // 8. The use cases. Password hashing runs on its own bounded pool so that no I/O thread
  // ever computes a hash; as many background threads again take a client's further hashes while
  // it has one running, so that its flood yields the CPU to another client's login.
  const auto passwordService = std::make_shared<security::PasswordServiceImpl>(
      std::make_shared<workpool::WorkPool>(cfg->BcryptThreads, cfg->BcryptThreads));
  const std::shared_ptr<auth::AuthService> authService =
      auth::NewAuthService(userRepo, passwordService, jwtService);
  const std::shared_ptr<counter::CounterService> counterService =
      counter::NewCounterService(counterRepo, throttle::NewListTurns(cfg->ListRequestsPerUser));

  // 9. The handler holders.
  // Failed logins are limited per user name and per client address, in the database, so that
  // every instance counts against one allowance; one address's password work is bounded.
  auth::LoginLimiter::Options limits;
  limits.failuresPerName = cfg->LoginFailuresPerName;
  limits.failuresPerAddress = cfg->LoginFailuresPerAddress;
  limits.window = std::chrono::seconds(cfg->LoginFailureWindowSeconds);
  handlers::AccountGuards guards;
  if (limits.failuresPerName > 0 || limits.failuresPerAddress > 0) {
    guards.limiter = std::make_shared<auth::LoginLimiter>(
        postgres::NewLoginAttemptRepository(db->Handle()), limits);
  }
  if (cfg->PasswordWorkPerAddress > 0) {
    guards.passwordWork = std::make_shared<gate::KeyedQuota>(cfg->PasswordWorkPerAddress);
  }
  const std::shared_ptr<handlers::AuthHandler> authHandler =
      handlers::NewAuthHandler(authService, std::move(guards));
  const std::shared_ptr<handlers::CounterHandler> counterHandler =
      handlers::NewCounterHandler(counterService);

  // 10. The router: the engine, its global middleware, the route table and the front end.
  // Tokens of users that are gone, or issued before a password change, are refused; what each
  // user allows is read at most every few seconds per thread.
  const auto tokenCheck = std::make_shared<auth::CachedTokenCheck>(userRepo);
  const std::shared_ptr<http::Router> router = http::NewRouter({.authHandler = authHandler,
                                                                .counterHandler = counterHandler,
                                                                .config = cfg,
                                                                .logger = logger,
                                                                .metricsService = metricsService,
                                                                .jwtService = jwtService,
                                                                .idempotencyKeys = idempotencyKeys,
                                                                .tokenCheck = tokenCheck});
  router->SetupRoutes();
  const std::shared_ptr<http::APIServer> server = http::NewAPIServer(router, cfg, logger);

  // 11. The metrics listener, in the background. The port is read back: when another program
  // holds it (the default port is also that of a Prometheus server), the metrics URL below
  // would silently show that program's answers, so a warning says so.
  metricsService->StartMetricsServer(cfg->MetricsPort);
  if (auto warning = metricsService->CheckMetricsPort()) {
    logging::LogFields fields{{"metrics_port", cfg->MetricsPort}};
    if (!warning->answer.empty()) fields.Set("answer", warning->answer);
    if (!warning->error.empty()) fields.Set("error", warning->error);
    logger->WithFields(std::move(fields)).Warn(warning->message);
  }

  // 12. and 13. What is about to be served, and where.
  logger
      ->WithFields({{"port", cfg->Port},
                    {"metrics_port", cfg->MetricsPort},
                    {"log_dir", cfg->LogDir},
                    {"log_volume", cfg->LogVolume}})
      .Info("🚀 Starting Quorrel Application Server");
  const std::string api = "http://localhost:" + cfg->Port;
  logger
      ->WithFields({{"health_url", api + "/health"},
                    {"api_url", api + "/api/v1"},
                    {"frontend_url", api + "/"},
                    {"metrics_url", "http://localhost:" + cfg->MetricsPort + "/metrics"}})
      .Info("✅ Server is ready and accepting connections");

  // 14. and 15. Serve until the server fails, its error being the last entry, or until a stop
  // signal: then the requests in flight finish, the database connections close once they have,
  // and the stop entry is the last.
  stop.Serving(server, std::chrono::seconds(cfg->ShutdownTimeoutSeconds),
               [db] { (void)db->Close(); });
  const base::Result<void> served = server->Run();
  if (served.ok() && stop.Stopping()) {
    metricsService->StopMetricsServer();
    stop.Finish(server->CutRequests());
  }
  logger->Fatal(served.ok() ? std::string("the HTTP server stopped") : served.error().Message());
}
