#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/web/engine.hpp"
#include "platform/web/run_mode.hpp"
#include "platform/web/server.hpp"

namespace quorrel::web::testing {

// A Server on a free loopback port, serving on a thread of its own until it is destroyed.
class ServingServer {
 public:
  ServingServer(const ServerOptions& options, RequestHandler handler)
      : server_(std::make_unique<Server>(options, std::move(handler))) {
    auto port = server_->Listen("127.0.0.1:0");
    if (!port) throw std::runtime_error(port.error().Message());
    port_ = *port;
    thread_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~ServingServer() {
    server_->Stop();
    thread_.join();
  }
  ServingServer(const ServingServer&) = delete;
  ServingServer& operator=(const ServingServer&) = delete;
  int Port() const { return port_; }

 private:
  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::thread thread_;
};

// An engine served by a ServingServer.
class TestServer {
 public:
  explicit TestServer(const std::function<void(Engine&)>& setup, ServerOptions options = Defaults())
      : engine_((SetRunMode(RunMode::Test), std::make_unique<Engine>())) {
    setup(*engine_);
    serving_ = std::make_unique<ServingServer>(options, engine_->Handler());
  }
  int Port() const { return serving_->Port(); }

  static ServerOptions Defaults() {
    ServerOptions options;
    options.threads = 1;
    return options;
  }

 private:
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<ServingServer> serving_;  // after the engine, so that it stops first
};

}  // namespace quorrel::web::testing
