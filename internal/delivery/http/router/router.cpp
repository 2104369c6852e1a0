#include "internal/delivery/http/router/router.hpp"

#include <algorithm>
#include <chrono>

#include "internal/delivery/http/middleware/auth/auth.hpp"
#include "internal/delivery/http/middleware/idempotency/idempotency.hpp"
#include "internal/delivery/http/middleware/logging/logging.hpp"
#include "internal/delivery/http/middleware/metrics/metrics.hpp"
#include "platform/base/descriptor_limit.hpp"
#include "platform/web/cors.hpp"
#include "platform/web/recovery.hpp"
#include "platform/web/run_mode.hpp"
#include "platform/web/server.hpp"
#include "platform/web/static_files.hpp"

namespace quorrel::http {

namespace {

constexpr const char* kIndexPage = "./frontend/build/index.html";
constexpr const char* kStaticDirectory = "./frontend/build/static";
// The front end's service worker, served at the root so that its scope is the whole site (a
// worker's scope ends at its own directory); it keeps the page and its data for offline use.
constexpr const char* kServiceWorker = "./frontend/build/sw.js";

boost::asio::awaitable<void> health(web::RequestContext& ctx) {
  ctx.JSON(200, R"({"status":"ok"})");
  co_return;
}

// Whether a file name carries the build's content hash, "name-HASH.ext" with a hash of eight
// letters, digits, "-" or "_" (the front-end build's naming): such a file never changes.
bool contentHashed(std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const std::string_view stem = name.substr(0, name.find('.'));
  constexpr std::size_t kHash = 8;
  if (stem.size() < kHash + 2 || stem[stem.size() - kHash - 1] != '-') return false;
  for (const char c : stem.substr(stem.size() - kHash)) {
    const bool hashChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!hashChar) return false;
  }
  return true;
}

// The page names its assets by their content's hash: those can be kept for good, while the page
// itself, and any asset without a hash in its name, must be asked for again every time so that
// a new build is seen at once.
web::StaticOptions pageOptions() {
  return web::StaticOptions{[](std::string_view) { return std::string("no-cache"); }, false};
}
web::StaticOptions assetOptions() {
  return web::StaticOptions{[](std::string_view path) {
                              return std::string(contentHashed(path)
                                                     ? "public, max-age=31536000, immutable"
                                                     : "no-cache");
                            },
                            true};
}

boost::asio::awaitable<void> frontEndPage(web::RequestContext& ctx) {
  web::ServeFile(ctx, kIndexPage, pageOptions());
  co_return;
}

// Binds an operation of a handler holder as a route handler; the holder lives as long as the
// router.
template <typename H>
web::RequestHandler bind(std::shared_ptr<const H> holder,
                         boost::asio::awaitable<void> (H::*operation)(web::RequestContext&) const) {
  return [holder = std::move(holder), operation](web::RequestContext& ctx) {
    return ((*holder).*operation)(ctx);
  };
}

}  // namespace

web::CorsConfig CorsSettings() {
  web::CorsConfig cors;
  cors.allowOrigins = {"http://localhost:3000", "http://localhost:5173"};
  cors.allowMethods = {"GET", "POST", "PUT", "DELETE", "OPTIONS"};
  cors.allowHeaders = {"Origin", "Content-Type", "Accept", "Authorization", "Idempotency-Key"};
  cors.allowCredentials = true;
  cors.maxAge = std::chrono::hours(12);
  return cors;
}

Router::Router(std::shared_ptr<const handlers::AuthHandler> authHandler,
               std::shared_ptr<const handlers::CounterHandler> counterHandler,
               std::shared_ptr<const config::Config> cfg, std::shared_ptr<logging::Logger> log,
               std::shared_ptr<metrics::MetricsService> metricsService,
               std::shared_ptr<const security::JWTService> jwtService,
               std::shared_ptr<repositories::IdempotencyRepository> idempotencyKeys,
               std::shared_ptr<const auth::TokenCheck> tokenCheck)
    : authHandler(std::move(authHandler)),
      counterHandler(std::move(counterHandler)),
      config(std::move(cfg)),
      logger(std::move(log)),
      metricsService(std::move(metricsService)),
      jwtService(std::move(jwtService)),
      idempotencyKeys(std::move(idempotencyKeys)),
      tokenCheck(std::move(tokenCheck)) {
  web::SetRunMode(web::ParseRunMode(config->ServerMode).value_or(web::RunMode::Debug));
  engine = std::make_unique<web::Engine>();
  web::DebugPrint(
      "[WARNING] Creating the engine with the access log and recovery middleware attached.");
  engine->Use(middleware::AccessLog(logger));
  engine->Use(web::RecoveryMiddleware());
}

std::shared_ptr<Router> NewRouter(
    std::shared_ptr<const handlers::AuthHandler> authHandler,
    std::shared_ptr<const handlers::CounterHandler> counterHandler,
    std::shared_ptr<const config::Config> config, std::shared_ptr<logging::Logger> logger,
    std::shared_ptr<metrics::MetricsService> metricsService,
    std::shared_ptr<const security::JWTService> jwtService,
    std::shared_ptr<repositories::IdempotencyRepository> idempotencyKeys,
    std::shared_ptr<const auth::TokenCheck> tokenCheck) {
  return std::make_shared<Router>(std::move(authHandler), std::move(counterHandler),
                                  std::move(config), std::move(logger), std::move(metricsService),
                                  std::move(jwtService), std::move(idempotencyKeys),
                                  std::move(tokenCheck));
}

void Router::SetupRoutes() {
  engine->Use(web::CorsMiddleware(CorsSettings()));
  engine->Use(middleware::MetricsMiddleware(metricsService));
  engine->Use(middleware::LoggingMiddleware(logger, config));

  engine->GET("/health", {health}, "health");

  using handlers::AuthHandler;
  using handlers::CounterHandler;
  web::RouterGroup api = engine->Group("/api/v1");

  // The bearer-token check: one for the account's own routes, one for the whole counter group.
  web::RouterGroup auth = api.Group("/auth");
  auth.POST("/register", {bind(authHandler, &AuthHandler::Register)}, "AuthHandler.Register");
  auth.POST("/login", {bind(authHandler, &AuthHandler::Login)}, "AuthHandler.Login");
  const web::RequestHandler requireToken = middleware::AuthMiddleware(jwtService, tokenCheck);
  auth.GET("/me", {requireToken, bind(authHandler, &AuthHandler::GetMe)}, "AuthHandler.GetMe");
  auth.GET("/me/settings", {requireToken, bind(authHandler, &AuthHandler::GetSettings)},
           "AuthHandler.GetSettings");
  auth.PUT("/me/settings", {requireToken, bind(authHandler, &AuthHandler::UpdateSettings)},
           "AuthHandler.UpdateSettings");
  auth.PUT("/me/password", {requireToken, bind(authHandler, &AuthHandler::ChangePassword)},
           "AuthHandler.ChangePassword");
  auth.DELETE("/me", {requireToken, bind(authHandler, &AuthHandler::DeleteAccount)},
              "AuthHandler.DeleteAccount");

  web::RouterGroup counters =
      api.Group("/counters", {middleware::AuthMiddleware(jwtService, tokenCheck)});
  // Writes a client may send again: an Idempotency-Key makes a repeat harmless.
  const web::RequestHandler retrySafe = middleware::IdempotencyMiddleware(idempotencyKeys);
  counters.POST("", {retrySafe, bind(counterHandler, &CounterHandler::Create)},
                "CounterHandler.Create");
  counters.GET("", {bind(counterHandler, &CounterHandler::List)}, "CounterHandler.List");
  counters.GET("/:id", {bind(counterHandler, &CounterHandler::Get)}, "CounterHandler.Get");
  counters.PUT("/:id", {bind(counterHandler, &CounterHandler::Update)}, "CounterHandler.Update");
  counters.DELETE("/:id", {bind(counterHandler, &CounterHandler::Delete)}, "CounterHandler.Delete");
  counters.POST("/:id/increment", {retrySafe, bind(counterHandler, &CounterHandler::Increment)},
                "CounterHandler.Increment");
  counters.GET("/:id/entries", {bind(counterHandler, &CounterHandler::GetEntries)},
               "CounterHandler.GetEntries");
  counters.DELETE("/:id/entries/:entryId", {bind(counterHandler, &CounterHandler::DeleteEntry)},
                  "CounterHandler.DeleteEntry");
  counters.POST("/:id/entries", {retrySafe, bind(counterHandler, &CounterHandler::AddEntry)},
                "CounterHandler.AddEntry");
  counters.PUT("/:id/entries/:entryId", {bind(counterHandler, &CounterHandler::UpdateEntry)},
               "CounterHandler.UpdateEntry");
  counters.POST("/:id/entries/import",
                {retrySafe, bind(counterHandler, &CounterHandler::ImportEntries)},
                "CounterHandler.ImportEntries");
  counters.GET("/:id/stats", {bind(counterHandler, &CounterHandler::GetStats)},
               "CounterHandler.GetStats");

  engine->Static("/static", kStaticDirectory, assetOptions());
  engine->StaticFile("/", kIndexPage, pageOptions());
  // Asked again each time, like the page: a new build's worker must be found at once.
  engine->StaticFile("/sw.js", kServiceWorker, pageOptions());
  engine->NoRoute({frontEndPage});
}

namespace {

// Descriptors the process needs besides the API port's connections: each I/O thread's event
// loop, listening socket and database connections, and a margin for the log files, the
// metrics port with its connections (128 at most), the standard streams and the hashing pool.
std::uint64_t reservedDescriptors(const config::Config& config) {
  constexpr std::uint64_t kPerLoop = 4;
  constexpr std::uint64_t kMargin = 256;
  return std::uint64_t{config.HTTPThreads} * (kPerLoop + config.DBConnectionsPerThread) + kMargin;
}

}  // namespace

base::Result<void> Router::Run() {
  web::ServerOptions options;
  options.threads = config->HTTPThreads;
  options.maxBodyBytes = config->MaxBodyBytes;
  options.headerTimeout = std::chrono::seconds(config->HTTPHeaderTimeoutSeconds);
  options.bodyTimeout = std::chrono::seconds(config->HTTPBodyTimeoutSeconds);
  options.idleTimeout = std::chrono::seconds(config->HTTPIdleTimeoutSeconds);
  options.writeTimeout = std::chrono::seconds(config->HTTPWriteTimeoutSeconds);
  options.trustedProxies = config->TrustedProxies;
  options.bodyMinRate = config->HTTPBodyMinRate;
  options.maxConnectionsPerAddress = config->HTTPMaxConnectionsPerAddress;
  const std::uint64_t descriptors = base::RaiseDescriptorLimit();
  const std::uint64_t reserved = reservedDescriptors(*config);
  options.maxConnections = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      config->HTTPMaxConnections, descriptors > reserved ? descriptors - reserved : 1));
  // A cap far below the setting is said at start, with its cause: otherwise the first sign is
  // clients refused with 503 while the service looks idle.
  if (options.maxConnections < config->HTTPMaxConnections / 2) {
    logger
        ->WithFields({{"max_connections", std::uint64_t{options.maxConnections}},
                      {"http_max_connections", std::uint64_t{config->HTTPMaxConnections}},
                      {"descriptor_limit", descriptors},
                      {"reserved_descriptors", reserved}})
        .Warn(
            "The open-file limit holds the connection cap below HTTP_MAX_CONNECTIONS: raise "
            "the limit (ulimit -n) or lower HTTP_THREADS or DB_CONNECTIONS_PER_THREAD");
  }
  options.onConnectionsRefused = [logger = logger,
                                  limit = options.maxConnections](std::uint64_t refused) {
    logger->WithFields({{"refused", refused}, {"max_connections", std::uint64_t{limit}}})
        .Warn("Too many open connections: new ones were refused");
  };
  const std::string address = ":" + config->Port;
  web::DebugPrint(
      "[WARNING] Every proxy is trusted for the logged client address (X-Forwarded-For or "
      "X-Real-IP when they hold addresses); limits trust only the proxies in TRUSTED_PROXIES.");
  web::Server* serving = nullptr;
  {
    std::lock_guard lock(serverMutex);
    server = std::make_unique<web::Server>(options, engine->Handler());
    serving = server.get();
    if (pendingStop) serving->Shutdown(pendingStop->deadline, std::move(pendingStop->drained));
  }
  auto port = serving->Listen(address);
  if (!port) {
    web::DebugPrintError("[ERROR] " + port.error().Message());
    return port.error();
  }
  web::DebugPrint("Listening and serving HTTP on " + address);
  base::Result<void> served = serving->Serve();
  if (!served) web::DebugPrintError("[ERROR] " + served.error().Message());
  return served;
}

void Router::Shutdown(std::chrono::steady_clock::time_point deadline,
                      std::function<void()> drained) {
  std::lock_guard lock(serverMutex);
  if (server) {
    server->Shutdown(deadline, std::move(drained));
  } else if (!pendingStop) {
    pendingStop = PendingStop{deadline, std::move(drained)};
  }
}

std::uint64_t Router::CutRequests() const {
  std::lock_guard lock(serverMutex);
  return server ? server->CutRequests() : 0;
}

}  // namespace quorrel::http
