// Serves /health through recovery and CORS, with the metrics middleware after them when the
// first argument is "with" and without it when it is "without", on 127.0.0.1:<second argument>.
// The access log and request logging are left out so that the middleware's share of the work
// is as large as it can be.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/delivery/http/middleware/metrics/metrics.hpp"
#include "platform/web/cors.hpp"
#include "platform/web/engine.hpp"
#include "platform/web/recovery.hpp"
#include "platform/web/run_mode.hpp"
#include "platform/web/server.hpp"

namespace {

boost::asio::awaitable<void> health(quorrel::web::RequestContext& ctx) {
  ctx.JSON(200, R"({"status":"ok"})");
  co_return;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorrel;
  if (argc != 3 || (std::strcmp(argv[1], "with") != 0 && std::strcmp(argv[1], "without") != 0)) {
    std::fprintf(stderr, "usage: %s with|without PORT\n", argv[0]);
    return 2;
  }
  web::SetRunMode(web::RunMode::Release);
  web::Engine engine;
  engine.Use(web::RecoveryMiddleware());
  web::CorsConfig cors;
  cors.allowOrigins = {"http://localhost:5173"};
  engine.Use(web::CorsMiddleware(cors));
  if (std::strcmp(argv[1], "with") == 0) {
    engine.Use(middleware::MetricsMiddleware(metrics::NewPrometheusMetricsService()));
  }
  engine.GET("/health", {health});

  web::ServerOptions options;
  if (const char* threads = std::getenv("HTTP_THREADS"))
    options.threads = static_cast<unsigned>(std::strtoul(threads, nullptr, 10));
  web::Server server(options, engine.Handler());
  if (auto port = server.Listen(std::string("127.0.0.1:") + argv[2]); !port) {
    std::fprintf(stderr, "%s\n", port.error().Message().c_str());
    return 1;
  }
  auto served = server.Serve();
  if (!served) std::fprintf(stderr, "%s\n", served.error().Message().c_str());
  return 1;
}
