/*
 * Keeps a configured engine running behind a live server for the lifetime of one object, so that
 * tests can reach it over real sockets.
 */
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/web/engine.hpp"
#include "platform/web/run_mode.hpp"
#include "platform/web/server.hpp"

namespace quorrel::web::testing {

// An engine served by a real Server on a free loopback port, on a thread of its own.
class TestServer {
 public:
  // The comma operator sets the run mode before the Engine is constructed.
  explicit TestServer(const std::function<void(Engine&)>& setup, ServerOptions options = defaults())
      : engine_((SetRunMode(RunMode::Test), std::make_unique<Engine>())) {
    setup(*engine_);
    server_ = std::make_unique<Server>(options, engine_->Handler());
    // Port 0 lets the system pick a free port.
    auto port = server_->Listen("127.0.0.1:0");
    if (!port) throw std::runtime_error(port.error().Message());
    port_ = *port;
    thread_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~TestServer() {
    // Serve has to be told to stop first, or join would wait forever.
    server_->Stop();
    thread_.join();
  }
  int port() const { return port_; }

  static ServerOptions defaults() {
    ServerOptions options;
    options.threads = 1;
    return options;
  }

 private:
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quorrel::web::testing
