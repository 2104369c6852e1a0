/*
 * Turns the configuration into server options, fits the connection cap to the process's descriptor
 * limit, and runs the web server until it fails or is stopped. Run creates the server under
 * serverMutex_ but listens and serves outside the lock, so Shutdown and CutRequests can be called
 * from other threads meanwhile. A stop asked before the server exists waits in pendingStop_, and
 * Run hands it over as soon as it has created the server.
 */
#include "internal/delivery/http/router/api_server.hpp"

#include <algorithm>
#include <chrono>

#include "platform/base/descriptor_limit.hpp"
#include "platform/web/run_mode.hpp"

namespace quorrel::http {

namespace {

// Descriptors the process needs besides the API port's connections: each I/O thread's event
// loop, listening socket and database connections, and a margin for the log files, the
// metrics port with its connections (128 at most), the standard streams and the hashing pool.
std::uint64_t reservedDescriptors(const config::Config& config) {
  constexpr std::uint64_t kPerLoop = 4;
  constexpr std::uint64_t kMargin = 256;
  // With 4 threads and 10 database connections per thread this gives 4 * (4 + 10) + 256 = 312.
  return std::uint64_t{config.HTTPThreads} * (kPerLoop + config.DBConnectionsPerThread) + kMargin;
}

}  // namespace

APIServer::APIServer(std::shared_ptr<const Router> router,
                     std::shared_ptr<const config::Config> config,
                     std::shared_ptr<logging::Logger> logger)
    : router_(std::move(router)), config_(std::move(config)), logger_(std::move(logger)) {}

std::shared_ptr<APIServer> NewAPIServer(std::shared_ptr<const Router> router,
                                        std::shared_ptr<const config::Config> config,
                                        std::shared_ptr<logging::Logger> logger) {
  return std::make_shared<APIServer>(std::move(router), std::move(config), std::move(logger));
}

base::Result<void> APIServer::Run() {
  web::ServerOptions options;
  options.threads = config_->HTTPThreads;
  options.maxBodyBytes = config_->MaxBodyBytes;
  options.headerTimeout = std::chrono::seconds(config_->HTTPHeaderTimeoutSeconds);
  options.bodyTimeout = std::chrono::seconds(config_->HTTPBodyTimeoutSeconds);
  options.idleTimeout = std::chrono::seconds(config_->HTTPIdleTimeoutSeconds);
  options.writeTimeout = std::chrono::seconds(config_->HTTPWriteTimeoutSeconds);
  options.trustedProxies = config_->TrustedProxies;
  options.bodyMinRate = config_->HTTPBodyMinRate;
  options.maxConnectionsPerAddress = config_->HTTPMaxConnectionsPerAddress;
  const std::uint64_t descriptors = base::RaiseDescriptorLimit();
  const std::uint64_t reserved = reservedDescriptors(*config_);
  // The comparison comes before the subtraction because the values are unsigned: a limit at or
  // below the reserve gives 1 instead of wrapping to a huge cap. With a limit of 1024, a reserve
  // of 312 and a setting of 10000, the cap is 712, which is under half the setting and so logs the
  // warning below.
  options.maxConnections = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      config_->HTTPMaxConnections, descriptors > reserved ? descriptors - reserved : 1));
  // A cap far below the setting is said at start, with its cause: otherwise the first sign is
  // clients refused with 503 while the service looks idle.
  if (options.maxConnections < config_->HTTPMaxConnections / 2) {
    logger_
        ->WithFields({{"max_connections", std::uint64_t{options.maxConnections}},
                      {"http_max_connections", std::uint64_t{config_->HTTPMaxConnections}},
                      {"descriptor_limit", descriptors},
                      {"reserved_descriptors", reserved}})
        .Warn(
            "The open-file limit holds the connection cap below HTTP_MAX_CONNECTIONS: raise "
            "the limit (ulimit -n) or lower HTTP_THREADS or DB_CONNECTIONS_PER_THREAD");
  }
  // Captures its own logger reference and a copy of the cap, so the callback depends neither on
  // this object nor on the local options.
  options.onConnectionsRefused = [logger = logger_,
                                  limit = options.maxConnections](std::uint64_t refused) {
    logger->WithFields({{"refused", refused}, {"max_connections", std::uint64_t{limit}}})
        .Warn("Too many open connections: new ones were refused");
  };
  const std::string address = ":" + config_->Port;
  web::DebugPrint(
      "[WARNING] Every proxy is trusted for the logged client address (X-Forwarded-For or "
      "X-Real-IP when they hold addresses); limits trust only the proxies in TRUSTED_PROXIES.");
  // Lets Run go on using the server once the lock is released; holding the lock through Serve
  // would block the very Shutdown call meant to end it.
  web::Server* serving = nullptr;
  {
    std::lock_guard lock(serverMutex_);
    server_ = std::make_unique<web::Server>(options, router_->Handler());
    serving = server_.get();
    // Checked in the same locked section that sets server_, so a concurrent Shutdown either finds
    // the server or has left its request here, and no stop is lost between the two.
    if (pendingStop_) serving->Shutdown(pendingStop_->deadline, std::move(pendingStop_->drained));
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

void APIServer::Shutdown(std::chrono::steady_clock::time_point deadline,
                         std::function<void()> drained) {
  std::lock_guard lock(serverMutex_);
  if (server_) {
    server_->Shutdown(deadline, std::move(drained));
  } else if (!pendingStop_) {
    // Only the first early stop is kept; a later one changes neither its deadline nor its
    // callback.
    pendingStop_ = PendingStop{deadline, std::move(drained)};
  }
}

std::uint64_t APIServer::CutRequests() const {
  std::lock_guard lock(serverMutex_);
  // Zero until Run has created the server; the count stays readable after Run returns, since
  // server_ is kept.
  return server_ ? server_->CutRequests() : 0;
}

}  // namespace quorrel::http
