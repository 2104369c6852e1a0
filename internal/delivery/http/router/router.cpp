#include "internal/delivery/http/router/router.hpp"

#include <algorithm>
#include <chrono>

#include "internal/delivery/http/middleware/auth/auth.hpp"
#include "internal/delivery/http/middleware/idempotency/idempotency.hpp"
#include "internal/delivery/http/middleware/logging/logging.hpp"
#include "internal/delivery/http/middleware/metrics/metrics.hpp"
#include "platform/web/cors.hpp"
#include "platform/web/recovery.hpp"
#include "platform/web/run_mode.hpp"
#include "platform/web/static_files.hpp"

namespace quorrel::http {

namespace {

constexpr const char* kIndexPage = "./frontend/build/index.html";
constexpr const char* kStaticDirectory = "./frontend/build/static";
// The front end's service worker, served at the root so that its scope is the whole site (a
// worker's scope ends at its own directory); it keeps the page and its data for offline use.
constexpr const char* kServiceWorker = "./frontend/build/sw.js";

// The co_return makes this a coroutine, as a route handler must return an awaitable, though
// nothing is awaited.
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
  // The lambda is no coroutine itself; it returns the operation's awaitable. That frame refers to
  // the holder through a plain `this`, so the shared pointer in the closure is what keeps it
  // valid.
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

Router::Router(RouterDeps collaborators) : deps_(std::move(collaborators)) {
  web::SetRunMode(web::ParseRunMode(deps_.config->ServerMode).value_or(web::RunMode::Debug));
  engine_ = std::make_unique<web::Engine>();
  web::DebugPrint(
      "[WARNING] Creating the engine with the access log and recovery middleware attached.");
  engine_->Use(middleware::AccessLog(deps_.logger));
  engine_->Use(web::RecoveryMiddleware());
}

std::shared_ptr<Router> NewRouter(RouterDeps deps) {
  return std::make_shared<Router>(std::move(deps));
}

web::RequestHandler Router::Handler() const {
  return engine_->Handler();
}

void Router::SetupRoutes() {
  engine_->Use(web::CorsMiddleware(CorsSettings()));
  engine_->Use(middleware::MetricsMiddleware(deps_.metricsService));
  engine_->Use(middleware::LoggingMiddleware(deps_.logger, deps_.config));

  engine_->GET("/health", {health}, "health");

  using handlers::AuthHandler;
  using handlers::CounterHandler;
  web::RouterGroup api = engine_->Group("/api/v1");

  // The bearer-token check: one for the account's own routes, one for the whole counter group.
  web::RouterGroup auth = api.Group("/auth");
  auth.POST("/register", {bind(deps_.authHandler, &AuthHandler::Register)}, "AuthHandler.Register");
  auth.POST("/login", {bind(deps_.authHandler, &AuthHandler::Login)}, "AuthHandler.Login");
  const web::RequestHandler requireToken =
      middleware::AuthMiddleware(deps_.jwtService, deps_.tokenCheck);
  auth.GET("/me", {requireToken, bind(deps_.authHandler, &AuthHandler::GetMe)},
           "AuthHandler.GetMe");
  auth.GET("/me/settings", {requireToken, bind(deps_.authHandler, &AuthHandler::GetSettings)},
           "AuthHandler.GetSettings");
  auth.PUT("/me/settings", {requireToken, bind(deps_.authHandler, &AuthHandler::UpdateSettings)},
           "AuthHandler.UpdateSettings");
  auth.PUT("/me/password", {requireToken, bind(deps_.authHandler, &AuthHandler::ChangePassword)},
           "AuthHandler.ChangePassword");
  auth.DELETE("/me", {requireToken, bind(deps_.authHandler, &AuthHandler::DeleteAccount)},
              "AuthHandler.DeleteAccount");

  web::RouterGroup counters =
      api.Group("/counters", {middleware::AuthMiddleware(deps_.jwtService, deps_.tokenCheck)});
  // Writes a client may send again: an Idempotency-Key makes a repeat harmless.
  const web::RequestHandler retrySafe = middleware::IdempotencyMiddleware(deps_.idempotencyKeys);
  counters.POST("", {retrySafe, bind(deps_.counterHandler, &CounterHandler::Create)},
                "CounterHandler.Create");
  counters.GET("", {bind(deps_.counterHandler, &CounterHandler::List)}, "CounterHandler.List");
  counters.GET("/:id", {bind(deps_.counterHandler, &CounterHandler::Get)}, "CounterHandler.Get");
  counters.PUT("/:id", {bind(deps_.counterHandler, &CounterHandler::Update)},
               "CounterHandler.Update");
  counters.DELETE("/:id", {bind(deps_.counterHandler, &CounterHandler::Delete)},
                  "CounterHandler.Delete");
  counters.POST("/:id/increment",
                {retrySafe, bind(deps_.counterHandler, &CounterHandler::Increment)},
                "CounterHandler.Increment");
  counters.GET("/:id/entries", {bind(deps_.counterHandler, &CounterHandler::GetEntries)},
               "CounterHandler.GetEntries");
  counters.DELETE("/:id/entries/:entryId",
                  {bind(deps_.counterHandler, &CounterHandler::DeleteEntry)},
                  "CounterHandler.DeleteEntry");
  counters.POST("/:id/entries", {retrySafe, bind(deps_.counterHandler, &CounterHandler::AddEntry)},
                "CounterHandler.AddEntry");
  counters.PUT("/:id/entries/:entryId", {bind(deps_.counterHandler, &CounterHandler::UpdateEntry)},
               "CounterHandler.UpdateEntry");
  counters.POST("/:id/entries/import",
                {retrySafe, bind(deps_.counterHandler, &CounterHandler::ImportEntries)},
                "CounterHandler.ImportEntries");
  counters.GET("/:id/stats", {bind(deps_.counterHandler, &CounterHandler::GetStats)},
               "CounterHandler.GetStats");

  engine_->Static("/static", kStaticDirectory, assetOptions());
  engine_->StaticFile("/", kIndexPage, pageOptions());
  // Asked again each time, like the page: a new build's worker must be found at once.
  engine_->StaticFile("/sw.js", kServiceWorker, pageOptions());
  engine_->NoRoute({frontEndPage});
}

}  // namespace quorrel::http
