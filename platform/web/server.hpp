#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::web {

struct ServerOptions {
  // I/O threads, each with its own event loop and its own listening socket on the port.
  unsigned threads = 0;  // 0: one per core
  // A request body beyond this is answered 413 and the connection closed.
  std::uint64_t maxBodyBytes = 1u << 20;
  // The request line and header fields together; beyond this, 431 and a close.
  std::uint32_t maxHeaderBytes = 64u << 10;
  // A bare listener, for a side port such as the metrics one: the handler gets the target as
  // sent (request.path and rawQuery stay empty, no Host header is required), nothing is added
  // to a response but its length and connection fields, 100 Continue is not sent, HTTP/1.0 is
  // answered in HTTP/1.0, and every request the parser refuses, or that ends early, gets a
  // plain-text 400.
  bool bare = false;

  // Limits on clients that send or take too slowly. A request cut off with nothing of it
  // received is closed silently; one cut off mid-header or mid-body is answered 408. The
  // handlers' own time is not limited.
  std::chrono::seconds headerTimeout{10};  // the request line and headers, from their first byte
  std::chrono::seconds bodyTimeout{30};    // the longest pause inside a body
  // Bytes a second a body must average once it has taken bodyTimeout: it may take bodyTimeout
  // plus a second for every bodyMinRate bytes received. 0: only the pause is limited.
  std::uint64_t bodyMinRate = 1024;
  std::chrono::seconds idleTimeout{75};   // a kept-alive connection waiting for a request
  std::chrono::seconds writeTimeout{30};  // a response the client does not take

  // Open connections at once, across the I/O threads. Beyond it a new connection is answered
  // 503 and closed at once, so that the listening queue keeps moving.
  std::uint32_t maxConnections = 10000;
  // Of those, the most one client address (an IPv6 client's /64) may hold; beyond it that
  // address's new connection is answered the same 503, and others are served. Trusted proxies
  // are not held to it. 0: no share.
  std::uint32_t maxConnectionsPerAddress = 0;
  // The proxies whose X-Forwarded-For sets a request's LimitingAddress; none when null.
  std::shared_ptr<const TrustedProxies> trustedProxies;
  // Told at most once a second how many connections were refused since it was last told.
  std::function<void(std::uint64_t refused)> onConnectionsRefused;
};

// An HTTP/1.1 server. Connections are served by coroutines with keep-alive, each request handed
// to `root` with a fresh view of the connection's RequestContext.
//
// Each I/O thread runs its own single-threaded event loop with its own listening socket
// (SO_REUSEPORT), so no request ever crosses threads. Each loop keeps a table of its
// connections and the phase each is in (see connection_table.hpp), swept for time limits. The first
// socket is bound without SO_REUSEPORT, which fails when any other socket, another instance of this
// server included, already holds the port; only then is SO_REUSEPORT switched on for it and the
// others join.
class Server {
 public:
  Server(ServerOptions options, RequestHandler root);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on `address`, ":" + port (all interfaces) or "host:port". Returns the
  // port bound (useful with port 0).
  base::Result<std::uint16_t> Listen(std::string_view address);
  // Serves on the calling thread and the other I/O threads until Stop() or a fatal error.
  base::Result<void> Serve();
  // Ends Serve() from any thread.
  void Stop();

  // Begins a graceful stop, from any thread, and returns at once. No connection is accepted
  // any more; connections waiting between requests are closed; a request already arriving or
  // being handled is finished and answered with "Connection: close". Once no connection is
  // left, `drained` runs (once, on an I/O thread, while the loops still run: a place to close
  // what the handlers used), and Serve() returns when the loops have no work left. At
  // `deadline` the connections still open are cut, `drained` runs if it has not, and Serve()
  // returns. Called before Serve(), it makes Serve() return at once.
  void Shutdown(std::chrono::steady_clock::time_point deadline, std::function<void()> drained);
  // After a graceful stop: the requests that had not been answered when they were cut.
  std::uint64_t CutRequests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `bytes` through the request parsing that connections use, request after request, calling
// `each` with every complete request (target split and decoded); stops at the end of the bytes
// or at the first refused request. Returns how many requests were complete. For fuzzing.
int ParseRequestStream(std::string_view bytes, const ServerOptions& options,
                       const std::function<void(Request&)>& each);

}  // namespace quorrel::web
