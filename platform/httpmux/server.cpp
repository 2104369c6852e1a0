/*
 * Serves a ServeMux over HTTP with Asio coroutines. Listen turns the address into an open
 * acceptor; Serve then starts the accept loop and runs the io_context, and each accepted socket
 * gets its own session coroutine that reads, dispatches and writes in turn. Sessions and handlers
 * share the thread that called Serve, so a slow handler holds up the other connections. The mux is
 * held by reference throughout and must outlive the serving.
 */
#include <utility>

#include "platform/httpmux/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace quorrel::httpmux {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// 1 MiB for the body and, below, 64 KiB for the header. Exceeding either makes the read fail,
// which the session answers with 400.
constexpr std::size_t kMaxBodyBytes = 1 << 20;
constexpr std::uint32_t kMaxHeaderBytes = 1 << 16;

// Completion handler of the spawned coroutines; a null pointer means a normal end. Catching here
// confines an exception thrown by a handler to its own connection instead of letting it escape
// from io.run().
void reportException(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "httpmux: connection failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "httpmux: connection failed\n");
  }
}

http::response<http::string_body> toBeast(Response response, unsigned version, bool head) {
  http::response<http::string_body> out{static_cast<http::status>(response.status), version};
  for (auto& [name, value] : response.headers)
    out.insert(name, value);
  // Taken before the body is moved out. A HEAD answer carries no body but still announces the
  // length that GET would have.
  const std::size_t length = response.body.size();
  if (!head) out.body() = std::move(response.body);
  out.content_length(length);
  return out;
}

asio::awaitable<void> session(tcp::socket socket, const ServeMux& mux) {
  // Lives across requests: bytes read beyond one request stay here for the next, which pipelining
  // clients depend on.
  beast::flat_buffer buffer;
  for (;;) {
    // A parser takes a single message, so each round needs a new one.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxBodyBytes);
    parser.header_limit(kMaxHeaderBytes);
    beast::error_code ec;
    co_await http::async_read(socket, buffer, parser,
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // A client that closes or resets the connection gets no answer; other read errors do.
      if (ec != http::error::end_of_stream && ec != asio::error::eof &&
          ec != asio::error::connection_reset) {
        // Malformed or oversized request: say so and close.
        auto bad = toBeast(PlainText(400, "400 Bad Request"), 11, false);
        bad.keep_alive(false);
        co_await http::async_write(socket, bad, asio::redirect_error(asio::use_awaitable, ec));
      }
      break;
    }
    const http::request<http::string_body>& raw = parser.get();
    Request request;
    request.method = std::string(raw.method_string());
    SplitTarget(std::string_view(raw.target().data(), raw.target().size()), request);
    for (const auto& field : raw)
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));

    const bool head = raw.method() == http::verb::head;
    auto response = toBeast(mux.Serve(request), raw.version(), head);
    // Follows the client's wish and HTTP version, setting the Connection header where needed. The
    // loop condition below reads it back.
    response.keep_alive(raw.keep_alive());
    co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !response.keep_alive()) break;
  }
  beast::error_code ignored;
  // Lets the client see the end of the stream after the last response. The error is dropped
  // because the peer may already be gone; the socket closes when the coroutine ends.
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, const ServeMux& mux) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    beast::error_code ec;
    tcp::socket socket =
        co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a little instead of spinning.
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // Returns without waiting for the session, so accepting goes on. The socket moves into the
    // session, which owns it from then on.
    asio::co_spawn(executor, session(std::move(socket), mux), reportException);
  }
}

base::Result<tcp::endpoint> parseAddress(std::string_view address) {
  // The last colon separates the port, so "[::1]:8080" splits into "[::1]" and "8080"; the
  // brackets come off further down. The host must be a literal IP address, as no name lookup is
  // done.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return base::Error::New("missing port in address");
  std::string_view host = address.substr(0, colon);
  const std::string_view portText = address.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // Each test catches a different input: "" has no digits, "80x" stops before the end, and 70000
  // parses but exceeds the port range. Port 0 passes and lets the system choose one, which Port()
  // then reports.
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
      port > 65535) {
    return base::Error::New("invalid port \"" + std::string(portText) + "\"");
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (host.empty()) return tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
  beast::error_code parseError;
  const auto ip = asio::ip::make_address(std::string(host), parseError);
  if (parseError) return base::Error::New("invalid host \"" + std::string(host) + "\"");
  return tcp::endpoint(ip, static_cast<unsigned short>(port));
}

}  // namespace

struct Server::Impl {
  // Declared before the acceptor, which is built on it and must be destroyed first. The hint 1
  // tells Asio that a single thread runs the context.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr can delete Impl only where that type is complete.
Server::~Server() = default;

base::Result<std::unique_ptr<Server>> Server::Listen(std::string_view address) {
  auto endpoint = parseAddress(address);
  if (!endpoint) return endpoint.error();
  auto impl = std::make_unique<Impl>();
  // Leaves the acceptor listening or, on failure, closed again, so that a second attempt can open
  // it with another protocol.
  auto open = [&](const tcp::endpoint& at) -> beast::error_code {
    beast::error_code ec;
    impl->acceptor.open(at.protocol(), ec);
    // Turning v6_only off lets the one socket take IPv4 connections too. It has to happen before
    // bind.
    if (!ec && at.address().is_v6() && at.address().is_unspecified()) {
      impl->acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    // Also needed before bind: it allows rebinding a port whose earlier connections still linger
    // in TIME_WAIT.
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(at, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      beast::error_code ignored;
      impl->acceptor.close(ignored);
    }
    return ec;
  };
  beast::error_code ec = open(*endpoint);
  if (ec && endpoint->address().is_v6() && endpoint->address().is_unspecified()) {
    // No IPv6 on this host: every IPv4 interface then.
    ec = open(tcp::endpoint(tcp::v4(), endpoint->port()));
  }
  // After a fallback, `ec` holds the error of the IPv4 attempt.
  if (ec) return base::Error::New("listen tcp " + std::string(address) + ": " + ec.message());
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

unsigned short Server::Port() const {
  beast::error_code ec;
  // Gives 0 when the local endpoint cannot be read.
  return impl_->acceptor.local_endpoint(ec).port();
}

void Server::Serve(const ServeMux& mux) {
  // Spawned before run(), which would return at once if it had no work.
  asio::co_spawn(impl_->io, acceptLoop(impl_->acceptor, mux), reportException);
  impl_->io.run();
}

void Server::Stop() {
  // Sessions in progress are not finished first. The context stays stopped, so a later Serve on
  // this object returns at once.
  impl_->io.stop();
}

void ServeInBackground(std::string address, const ServeMux& mux) {
  // The thread owns its copy of the address, since the caller's may be gone by then; `mux` is only
  // referenced and must last as long as the thread.
  std::thread([address = std::move(address), &mux] {
    auto server = Server::Listen(address);
    if (!server) return;
    (*server)->Serve(mux);
  }).detach();
}

}  // namespace quorrel::httpmux
