#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/delivery/http/router/router.hpp"
#include "internal/infrastructure/config/config.hpp"
#include "internal/infrastructure/logging/logger.hpp"
#include "platform/base/result.hpp"
#include "platform/web/server.hpp"

namespace quorrel::http {

// The API's server lifecycle: serves a router's table on the configured port with the
// configured limits, and stops gracefully when asked. It keeps the router alive while it
// serves.
class APIServer {
 public:
  APIServer(std::shared_ptr<const Router> router, std::shared_ptr<const config::Config> config,
            std::shared_ptr<logging::Logger> logger);

  // Serves on ":" + Port until the server fails, with that error, or until a graceful stop
  // begun by Shutdown has finished, with success.
  base::Result<void> Run();

  // Begins a graceful stop of Run from any thread and returns at once (see web::Server's
  // Shutdown); asked before Run serves, Run returns at once.
  void Shutdown(std::chrono::steady_clock::time_point deadline, std::function<void()> drained);
  // The requests a graceful stop cut at its deadline.
  std::uint64_t CutRequests() const;

 private:
  std::shared_ptr<const Router> router_;
  std::shared_ptr<const config::Config> config_;
  std::shared_ptr<logging::Logger> logger_;

  mutable std::mutex serverMutex_;
  // Kept once Run returns: the database handle must be closed before the server's loops go.
  std::unique_ptr<web::Server> server_;
  struct PendingStop {
    std::chrono::steady_clock::time_point deadline;
    std::function<void()> drained;
  };
  std::optional<PendingStop> pendingStop_;
};

std::shared_ptr<APIServer> NewAPIServer(std::shared_ptr<const Router> router,
                                        std::shared_ptr<const config::Config> config,
                                        std::shared_ptr<logging::Logger> logger);

}  // namespace quorrel::http
