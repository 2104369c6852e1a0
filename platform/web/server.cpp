#include "platform/web/server.hpp"

#include <linux/sockios.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/background.hpp"
#include "platform/text/text.hpp"
#include "platform/timeutil/http_date.hpp"
#include "platform/web/connection_shares.hpp"
#include "platform/web/connection_table.hpp"
#include "platform/web/recovery.hpp"
#include "platform/web/request_reader.hpp"
#include "platform/web/run_mode.hpp"
#include "platform/web/status.hpp"
#include "platform/web/url.hpp"

namespace quorrel::web {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;
// A connection keeps buffers up to this size between requests; larger ones are given back
// when it goes idle, so that a burst of large requests or responses leaves no lasting growth.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;
// How much of its responses a client may leave unread in the kernel before its next request
// is read: a client that never reads holds one response, not every one it asked for.
constexpr int kUnreadResponseBytes = 64 * 1024;
// Memory given back by connections, across the loops, after which the allocator is asked to
// return its free pages to the system (at most once a second).
constexpr std::uint64_t kTrimAfterBytes = 4u << 20;

// Cancels the running request's CallContext when the peer closes the connection, or when the
// server closes it under the request. Armed only when a handler asks for the context, so
// requests that never do pay nothing.
class ConnectionWatch final : public PeerWatch {
 public:
  explicit ConnectionWatch(tcp::socket& socket) : socket_(socket) {}
  ~ConnectionWatch() override {
    if (state_) {
      state_->socket = nullptr;
      state_->target.reset();
    }
  }

  void Watch(base::CancelSource source) override {
    if (!state_) {
      state_ = std::make_shared<State>();
      state_->socket = &socket_;
    }
    state_->target = std::move(source);
    if (!state_->pending) arm(state_);
  }

  // The response is done: a close from now on cancels nothing. A receive still pending is
  // cancelled: the reactor runs none of a socket's queued reads after one that met the end of
  // the stream, so the connection's own next read would wait behind it forever. Nothing else
  // is pending on the socket while no request is being read or answered.
  void RequestDone() {
    if (!state_) return;
    state_->target.reset();
    if (state_->pending) {
      state_->pending = false;
      ++state_->armed;  // the cancelled receive's completion is stale
      error_code ignored;
      socket_.cancel(ignored);
    }
  }

 private:
  struct State {
    tcp::socket* socket = nullptr;  // null once the connection is gone
    bool pending = false;
    std::uint64_t armed = 0;  // counts the receives started, so a stale completion is ignored
    char peeked = 0;          // the receive's buffer; the byte stays in the socket
    std::optional<base::CancelSource> target;
  };

  // A peeking receive of one byte rather than a wait for readability: the reactor completes it
  // only with data, the end of the stream or an error, and starting it costs no system call
  // when the connection's last read emptied the socket (a wait would change the descriptor's
  // registration each time).
  static void arm(const std::shared_ptr<State>& state) {
    state->pending = true;
    const std::uint64_t armed = ++state->armed;
    state->socket->async_receive(net::buffer(&state->peeked, 1), tcp::socket::message_peek,
                                 [state, armed](const error_code& ec, std::size_t) {
                                   if (armed != state->armed) return;
                                   state->pending = false;
                                   if (state->socket == nullptr || !state->target) return;
                                   // The client sent more: it is still there.
                                   if (!ec) return;
                                   // The end of the stream, a failed connection, or the connection
                                   // closed under the running request (a stop cutting it): its work
                                   // ends as well.
                                   base::CancelSource source = std::move(*state->target);
                                   state->target.reset();
                                   source.Cancel();
                                 });
  }

  tcp::socket& socket_;
  std::shared_ptr<State> state_;
};

const std::string& currentDateHeader() {
  thread_local std::int64_t second = -1;
  thread_local std::string text;
  const std::int64_t now = std::time(nullptr);
  if (now != second) {
    second = now;
    text.clear();
    timeutil::AppendHTTPDate(text, now);
  }
  return text;
}

// The status line and header block of the context's response.
void serializeHead(std::string& head, RequestContext& ctx, bool keepAlive, std::uint64_t bodySize,
                   bool bare) {
  int code = ctx.StatusCode();
  if (code < 100 || code > 999) code = 500;
  const bool http10 = ctx.Req().version == 10;
  head.clear();
  head.append(bare && http10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  text::AppendDecimal(head, code);
  head.push_back(' ');
  auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(code)));
  if (http::int_to_status(static_cast<unsigned>(code)) != http::status::unknown)
    head.append(reason.data(), reason.size());
  head.append("\r\n");
  Headers& headers = ctx.Writer().Header();
  const bool allowed = StatusAllowsBody(code);
  if (!allowed) headers.Remove("Content-Length");
  for (const Headers::Field& field : headers) {
    head.append(field.name);
    head.append(": ");
    head.append(field.value);
    head.append("\r\n");
  }
  if (!bare && !headers.Has("Date")) {
    head.append("Date: ");
    head.append(currentDateHeader());
    head.append("\r\n");
  }
  if (allowed && !headers.Has("Content-Length")) {
    head.append("Content-Length: ");
    text::AppendDecimal(head, bodySize);
    head.append("\r\n");
  }
  if (!keepAlive) {
    // In HTTP/1.0 the close is the default.
    if (!(bare && http10)) head.append("Connection: close\r\n");
  } else if (http10) {
    head.append("Connection: keep-alive\r\n");
  }
  head.append("\r\n");
}

// Gives the kernel what it takes at once of a large response, and keeps only the rest, in a
// buffer of its own size: a client that stops reading then holds the unsent part of one
// response rather than all of it. False when the connection failed.
bool handOverLargeBody(tcp::socket& socket, std::string& head, std::string& body,
                       std::size_t& released) {
  iovec parts[2] = {{head.data(), head.size()}, {body.data(), body.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  const ssize_t n = ::sendmsg(socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  const std::size_t sent = static_cast<std::size_t>(n);
  const std::size_t headSent = std::min(sent, head.size());
  head.erase(0, headSent);
  std::string rest(body, std::min(sent - headSent, body.size()));
  body.swap(rest);
  released += rest.capacity();
  return true;
}

// Writes the response; false when the connection failed.
// `released` grows by the memory given back while writing.
net::awaitable<bool> writeResponse(tcp::socket& socket, Connection& connection, RequestContext& ctx,
                                   bool keepAlive, std::string& head, bool bare,
                                   std::size_t& released) {
  connection.Enter(ConnectionPhase::Writing);
  Response& response = ctx.Writer();
  std::optional<FileBody>& file = response.File();
  const std::uint64_t bodySize =
      response.Body().size() + (file ? static_cast<std::uint64_t>(file->Size()) : 0);
  serializeHead(head, ctx, keepAlive, bodySize, bare);
  const bool sendBody = ctx.Method() != "HEAD" && StatusAllowsBody(ctx.StatusCode());
  error_code ec;
  // A small file goes out with the head in one write: read it into the body first.
  if (sendBody && file && file->Size() <= static_cast<std::int64_t>(kFileChunk)) {
    std::string& body = response.MutableBody();
    for (const FileBody::Part& part : file->parts) {
      body.append(part.prefix);
      const std::size_t at = body.size();
      body.resize(at + static_cast<std::size_t>(part.length));
      ssize_t n = part.length == 0 ? 0
                                   : ::pread(file->file.get(), body.data() + at,
                                             static_cast<std::size_t>(part.length), part.offset);
      // A file that shrank under us cannot honour the length already announced.
      if (n != part.length) co_return false;
    }
    body.append(file->trailer);
    file.reset();
  }
  if (sendBody && response.Body().size() > kKeptBufferBytes &&
      !handOverLargeBody(socket, head, response.MutableBody(), released))
    co_return false;
  std::array<net::const_buffer, 2> buffers{
      net::buffer(head),
      net::buffer(sendBody ? std::string_view(response.Body()) : std::string_view())};
  co_await net::async_write(socket, buffers, net::redirect_error(net::use_awaitable, ec));
  if (ec || connection.Expired()) co_return false;
  if (!sendBody || !file) co_return true;

  std::unique_ptr<char[]> chunk(new char[kFileChunk]);
  for (const FileBody::Part& part : file->parts) {
    if (!part.prefix.empty()) {
      connection.Touch();
      co_await net::async_write(socket, net::buffer(part.prefix),
                                net::redirect_error(net::use_awaitable, ec));
      if (ec || connection.Expired()) co_return false;
    }
    std::int64_t offset = part.offset;
    std::int64_t remaining = part.length;
    while (remaining > 0) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::int64_t>(remaining, static_cast<std::int64_t>(kFileChunk)));
      ssize_t n = ::pread(file->file.get(), chunk.get(), want, offset);
      // A file that shrank under us cannot honour the length already sent.
      if (n <= 0) co_return false;
      connection.Touch();
      co_await net::async_write(socket, net::buffer(chunk.get(), static_cast<std::size_t>(n)),
                                net::redirect_error(net::use_awaitable, ec));
      if (ec || connection.Expired()) co_return false;
      offset += n;
      remaining -= n;
    }
  }
  if (!file->trailer.empty()) {
    connection.Touch();
    co_await net::async_write(socket, net::buffer(file->trailer),
                              net::redirect_error(net::use_awaitable, ec));
    if (ec || connection.Expired()) co_return false;
  }
  co_return true;
}

// Answers a request the parser refused, then closes. Reading on for a moment lets the client
// see the answer instead of a reset caused by its unread bytes.
net::awaitable<void> refuseAndClose(tcp::socket& socket, Connection& connection, int code,
                                    std::string_view reason, std::string_view contentType,
                                    std::string_view body, bool bare) {
  std::string response = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) +
                         "\r\nContent-Type: " + std::string(contentType) + "\r\n";
  if (bare) response += "X-Content-Type-Options: nosniff\r\n";
  response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (!bare) response += "Date: " + currentDateHeader() + "\r\n";
  response += "Connection: close\r\n\r\n";
  response.append(body);
  error_code ec;
  connection.Enter(ConnectionPhase::Writing);
  co_await net::async_write(socket, net::buffer(response),
                            net::redirect_error(net::use_awaitable, ec));
  if (ec || connection.Expired()) co_return;
  connection.Enter(ConnectionPhase::Closing);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  net::steady_timer deadline(co_await net::this_coro::executor);
  deadline.expires_after(std::chrono::milliseconds(500));
  deadline.async_wait([&socket](const error_code& e) {
    if (!e) {
      error_code ignored;
      socket.cancel(ignored);
    }
  });
  std::array<char, 4096> discard;
  std::size_t drained = 0;
  while (drained < (256u << 10)) {
    std::size_t n = co_await socket.async_read_some(net::buffer(discard),
                                                    net::redirect_error(net::use_awaitable, ec));
    if (ec) break;
    drained += n;
  }
  deadline.cancel();
}

// Answers a request refused before any handler saw it, then closes.
net::awaitable<void> refuseRequest(tcp::socket& socket, Connection& connection, int code,
                                   bool bare) {
  if (code == 413) {
    co_await refuseAndClose(socket, connection, 413, "Request Entity Too Large",
                            "application/json; charset=utf-8",
                            "{\"error\":\"request body too large\"}", bare);
    co_return;
  }
  const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(code)));
  const std::string_view reasonText(reason.data(), reason.size());
  co_await refuseAndClose(socket, connection, code, reasonText, "text/plain; charset=utf-8",
                          std::to_string(code) + " " + std::string(reasonText), bare);
}

RequestLimits requestLimitsOf(const ServerOptions& options) {
  RequestLimits limits;
  limits.maxBodyBytes = options.maxBodyBytes;
  limits.maxHeaderBytes = options.maxHeaderBytes;
  limits.bare = options.bare;
  return limits;
}

// The peer's address; nullopt when unknown.
std::optional<IPAddress> peerAddressOf(tcp::socket& socket) {
  error_code ec;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return std::nullopt;
  IPAddress address;
  if (remote.address().is_v6()) {
    address.bytes = remote.address().to_v6().to_bytes();
  } else {
    address.bytes[10] = address.bytes[11] = 0xff;
    const auto v4 = remote.address().to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), address.bytes.begin() + 12);
  }
  return address;
}

std::string remoteIPOf(tcp::socket& socket) {
  error_code ec;
  tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return {};
  net::ip::address address = remote.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

bool expectsContinue(const Request& request) {
  return request.version == 11 &&
         text::EqualsIgnoreCase(request.headers.Get("Expect"), "100-continue");
}

void reportEscaped(const std::exception_ptr& failure) {
  text::WriteToStderr("[web] request handler failed: " + DescribeException(failure) + "\n");
}

// Response bytes the kernel holds that the client has not yet been sent (its window is full).
int unsentBytes(tcp::socket& socket) {
  int unsent = 0;
  if (::ioctl(socket.native_handle(), SIOCOUTQNSD, &unsent) != 0) return 0;
  return unsent;
}

// Waits until the client has taken all but kUnreadResponseBytes of what was written; false
// when the connection failed or the write limit ran out first.
net::awaitable<bool> waitUntilRead(tcp::socket& socket, Connection& connection) {
  connection.Enter(ConnectionPhase::Writing);
  // Writable, for the time being, means less than the mark is still unsent.
  const int fd = socket.native_handle();
  int mark = kUnreadResponseBytes;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &mark, sizeof mark);
  error_code ec;
  co_await socket.async_wait(tcp::socket::wait_write, net::redirect_error(net::use_awaitable, ec));
  mark = 0;  // back to the system's default, so that large writes are not held back
  ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &mark, sizeof mark);
  co_return !ec && !connection.Expired();
}

// The bytes a flat buffer gives back when it is larger than the connection keeps.
std::size_t releaseIfLarge(boost::beast::flat_buffer& buffer) {
  const std::size_t capacity = buffer.capacity();
  if (capacity <= kKeptBufferBytes || buffer.size() != 0) return 0;
  buffer.shrink_to_fit();
  return capacity;
}

std::int64_t steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An event loop keeps a small record for each socket it watches and reuses the records of
// closed ones, never freeing them. Made one by one as connections arrive, they end up strewn
// between the connections' own memory and keep its pages from going back to the system after
// a burst; made here, together, for as many connections as the loop may hold, they do not.
void makeSocketRecords(net::io_context& ioc, std::size_t count) {
  std::vector<tcp::socket> sockets;
  sockets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    tcp::socket socket(ioc);
    error_code ec;
    socket.open(tcp::v4(), ec);
    if (ec) break;  // out of descriptors: as many as there are
    sockets.push_back(std::move(socket));
  }
}

ConnectionLimits connectionLimitsOf(const ServerOptions& options) {
  ConnectionLimits limits;
  limits.header = std::max(options.headerTimeout, std::chrono::seconds(1));
  limits.body = std::max(options.bodyTimeout, std::chrono::seconds(1));
  limits.idle = std::max(options.idleTimeout, std::chrono::seconds(1));
  limits.write = std::max(options.writeTimeout, std::chrono::seconds(1));
  limits.bodyMinRate = options.bodyMinRate;
  return limits;
}

}  // namespace

struct Server::Impl {
  struct Loop {
    explicit Loop(const ConnectionLimits& limits) : table(limits) {}
    // Before the event loop, so that connections that end as it is destroyed still find it.
    ConnectionTable table;
    bool draining = false;
    net::io_context ioc{1};
    std::optional<tcp::acceptor> acceptor;
    // The sweep loop's timer while it waits; a drain cancels it, so that it does not hold the
    // loop up to a period after its last connection has gone.
    net::steady_timer* sweepTimer = nullptr;
  };

  // Tells the server that a connection has ended, once it has left its loop's table.
  struct EndNotice {
    Impl& impl;
    ~EndNotice() { impl.ConnectionEnded(); }
  };
  // Gives back the connection's place in its address's share.
  struct ShareNotice {
    Impl& impl;
    std::optional<IPAddress> network;
    ~ShareNotice() {
      if (network) impl.shares->Give(*network);
    }
  };

  // Graceful stop. `open` counts connections across the loops, `acceptorsClosed` the loops
  // that accept no more; once both say so, nothing is left to drain. Declared before the loops,
  // which go first.
  std::atomic<bool> shuttingDown{false};
  std::atomic<bool> tearingDown{false};
  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> acceptorsClosed{0};
  std::atomic<std::uint64_t> cut{0};
  std::atomic<bool> drainedDone{false};
  std::function<void()> drained;

  ServerOptions options;
  RequestHandler root;
  // Connections per client address, when they have a share; trusted proxies have none.
  std::unique_ptr<ConnectionShares> shares;
  std::vector<std::unique_ptr<Loop>> loops;
  std::mutex fatalMutex;  // only taken when a loop fails
  std::optional<base::Error> fatal;

  // Serve's calling thread waits here for the loops' threads to finish or a stop to begin.
  std::mutex stateMutex;
  std::condition_variable stateChanged;
  std::size_t loopsFinished = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline;

  std::atomic<std::uint64_t> refused{0};  // since the last report
  // When the last report was made, in milliseconds of the steady clock; never yet at first.
  std::atomic<std::int64_t> lastReport{std::numeric_limits<std::int64_t>::min() / 2};
  std::atomic<std::uint64_t> released{0};  // bytes given back since the last trim
  std::atomic<std::int64_t> lastTrim{0};   // the second of the last trim

  // Counts memory given back; shared by the loops, so not touched when there is none.
  void NoteReleased(std::uint64_t bytes) {
    if (bytes != 0) released.fetch_add(bytes, std::memory_order_relaxed);
  }
  void TrimAfterBurst();

  net::awaitable<void> AcceptLoop(Loop& loop);
  net::awaitable<void> SweepLoop(Loop& loop);
  net::awaitable<void> ServeConnection(tcp::socket socket, Loop& loop,
                                       std::optional<IPAddress> shareHeld);
  // Counts the connection in its address's share; false when that share is full. `held` is
  // what to give back when it ends.
  bool TakeShare(tcp::socket& socket, std::optional<IPAddress>& held);
  void RefuseConnection(tcp::socket& socket);
  void ReportRefusals();
  void Fail(base::Error error);
  void StopAll() {
    for (auto& loop : loops)
      loop->ioc.stop();
  }
  void BeginDrain(Loop& loop);
  void CutRemaining(Loop& loop);
  void ConnectionEnded();
  void RunDrained();
};

void Server::Impl::RunDrained() {
  if (drainedDone.exchange(true)) return;
  if (drained) drained();
}

void Server::Impl::ConnectionEnded() {
  if (open.fetch_sub(1, std::memory_order_acq_rel) == 1 && shuttingDown.load() &&
      !tearingDown.load() && acceptorsClosed.load() == loops.size())
    RunDrained();
}

// On the loop's own thread: no more connections; those waiting for a request are closed, the
// others see `draining` when they answer.
void Server::Impl::BeginDrain(Loop& loop) {
  loop.draining = true;
  error_code ec;
  if (loop.acceptor) loop.acceptor->close(ec);
  if (loop.sweepTimer) loop.sweepTimer->cancel();
  loop.table.ForEach([](Connection& connection) {
    if (connection.AwaitingRequest()) connection.Close();
  });
  if (acceptorsClosed.fetch_add(1) + 1 == loops.size() && open.load() == 0) RunDrained();
}

// On the loop's own thread, at the deadline: whatever is still open is cut.
void Server::Impl::CutRemaining(Loop& loop) {
  loop.table.ForEach([this](Connection& connection) {
    if (!connection.AwaitingRequest()) cut.fetch_add(1);
    connection.Close();
  });
}

void Server::Impl::Fail(base::Error error) {
  {
    std::lock_guard<std::mutex> lock(fatalMutex);
    if (!fatal) fatal = std::move(error);
  }
  StopAll();
}

net::awaitable<void> Server::Impl::AcceptLoop(Loop& loop) {
  auto executor = co_await net::this_coro::executor;
  net::steady_timer backoff(executor);
  std::chrono::milliseconds delay{5};
  for (;;) {
    error_code ec;
    tcp::socket socket =
        co_await loop.acceptor->async_accept(net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      if (ec == net::error::operation_aborted || loop.draining) co_return;
      // Out of descriptors or memory, or a connection that died in the queue: wait and go on.
      if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
          ec == net::error::no_memory || ec == net::error::connection_aborted ||
          ec.value() == ENFILE) {
        DebugPrintError("accept: " + ec.message() + "; retrying in " +
                        std::to_string(delay.count()) + "ms");
        backoff.expires_after(delay);
        co_await backoff.async_wait(net::redirect_error(net::use_awaitable, ec));
        delay = std::min(delay * 2, std::chrono::milliseconds(1000));
        continue;
      }
      Fail(base::Error::New("accept tcp: " + ec.message()));
      co_return;
    }
    delay = std::chrono::milliseconds(5);
    if (loop.draining) co_return;  // accepted just before the stop began
    // Counted once per connection, never per request.
    if (open.fetch_add(1, std::memory_order_relaxed) >= options.maxConnections) {
      open.fetch_sub(1, std::memory_order_relaxed);
      RefuseConnection(socket);
      continue;
    }
    std::optional<IPAddress> shareHeld;
    if (!TakeShare(socket, shareHeld)) {
      open.fetch_sub(1, std::memory_order_relaxed);
      RefuseConnection(socket);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    net::co_spawn(executor, ServeConnection(std::move(socket), loop, shareHeld),
                  [](std::exception_ptr failure) {
                    if (failure) reportEscaped(failure);
                  });
  }
}

bool Server::Impl::TakeShare(tcp::socket& socket, std::optional<IPAddress>& held) {
  if (!shares) return true;
  const std::optional<IPAddress> peer = peerAddressOf(socket);
  if (!peer) return true;
  // A trusted proxy carries many clients' connections.
  if (options.trustedProxies && options.trustedProxies->Contains(*peer)) return true;
  const IPAddress network = LimitingNetwork(*peer);
  if (!shares->TryTake(network)) return false;
  held = network;
  return true;
}

// One attempt at a 503, without waiting for the client, then the descriptor is free again.
void Server::Impl::RefuseConnection(tcp::socket& socket) {
  static constexpr std::string_view kBody = "503 Service Unavailable";
  std::string answer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(kBody.size()) + "\r\nDate: " + currentDateHeader() +
      "\r\nConnection: close\r\n\r\n";
  answer.append(kBody);
  [[maybe_unused]] ssize_t n =
      ::send(socket.native_handle(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  error_code ignored;
  socket.close(ignored);
  refused.fetch_add(1, std::memory_order_relaxed);
  ReportRefusals();
}

void Server::Impl::ReportRefusals() {
  if (!options.onConnectionsRefused || refused.load(std::memory_order_relaxed) == 0) return;
  // A whole second after the last report, whichever loop looks: every loop sweeps once a period
  // in its own phase, and a report per change of the clock's second came every 0.65 to 0.9 s.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t last = lastReport.load(std::memory_order_relaxed);
  if (now - last < 1000 || !lastReport.compare_exchange_strong(last, now)) return;
  const std::uint64_t count = refused.exchange(0);
  if (count != 0) options.onConnectionsRefused(count);
}

// Every period: the time limits of this loop's connections, the refusals not yet reported, and
// memory given back after a burst.
net::awaitable<void> Server::Impl::SweepLoop(Loop& loop) {
  net::steady_timer timer(co_await net::this_coro::executor);
  loop.sweepTimer = &timer;
  for (;;) {
    timer.expires_after(loop.table.Period());
    error_code ec;
    co_await timer.async_wait(net::redirect_error(net::use_awaitable, ec));
    // A draining loop ends once its work is done; this timer must not keep it running.
    if (ec || loop.draining) {
      loop.sweepTimer = nullptr;
      co_return;
    }
    loop.table.Sweep();
    ReportRefusals();
    TrimAfterBurst();
  }
}

// The allocator keeps what connections gave back for reuse; after a burst, that is memory the
// process no longer needs. Once a second at most, by whichever loop sees it first.
void Server::Impl::TrimAfterBurst() {
  if (released.load(std::memory_order_relaxed) < kTrimAfterBytes) return;
  const std::int64_t now = steadySeconds();
  std::int64_t last = lastTrim.load(std::memory_order_relaxed);
  if (now <= last || !lastTrim.compare_exchange_strong(last, now)) return;
  released.store(0, std::memory_order_relaxed);
  ::malloc_trim(0);
}

net::awaitable<void> Server::Impl::ServeConnection(tcp::socket socket, Loop& loop,
                                                   std::optional<IPAddress> shareHeld) {
  EndNotice endNotice{*this};
  ShareNotice shareNotice{*this, shareHeld};
  Connection connection(loop.table, socket);
  RequestContext ctx;
  ctx.Req().remoteIP = remoteIPOf(socket);
  ConnectionWatch watch(socket);
  ctx.SetPeerWatch(&watch);
  ctx.SetTrustedProxies(options.trustedProxies.get());
  boost::beast::flat_buffer buffer(options.maxHeaderBytes + 2 * kReadChunk);
  std::string head;
  RequestReader reader(ctx.Req(), requestLimitsOf(options));
  std::size_t writtenSinceCheck = 0;
  std::size_t handedOver = 0;
  error_code ec;
  // What this connection held goes into the count that decides when memory is trimmed.
  struct Release {
    Impl& server;
    boost::beast::flat_buffer& buffer;
    RequestContext& ctx;
    ~Release() { server.NoteReleased(buffer.capacity() + ctx.BufferBytes() + sizeof(ctx)); }
  } release{*this, buffer, ctx};
  // A client that stopped taking its response is reset rather than closed, so that what the
  // kernel still holds for it is dropped at once instead of being offered for minutes more.
  struct ResetIfStalled {
    tcp::socket& socket;
    Connection& connection;
    ~ResetIfStalled() {
      if (!connection.Expired() || connection.Phase() != ConnectionPhase::Writing) return;
      const linger reset{1, 0};
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
  } resetIfStalled{socket, connection};

  for (;;) {
    ctx.Reset();
    reader.Start();

    bool refused = false;
    bool continueChecked = false;
    bool received = false;  // any byte of this request
    for (;;) {
      if (buffer.size() != 0) {
        received = true;
        // The header's limit runs from its first byte.
        if (connection.Phase() == ConnectionPhase::Idle) connection.Enter(ConnectionPhase::Header);
        const auto data = buffer.data();
        RequestReader::Step step =
            reader.Feed(std::string_view(static_cast<const char*>(data.data()), data.size()));
        buffer.consume(step.used);
        if (step.progress == RequestReader::Progress::Refused) {
          refused = true;
          break;
        }
        if (step.progress == RequestReader::Progress::Complete) break;
        if (reader.HeaderDone() && connection.Phase() == ConnectionPhase::Header) {
          connection.Enter(ConnectionPhase::Body);
          connection.StartBody();
        }
        if (step.used != 0 && buffer.size() != 0) continue;
      }
      if (!continueChecked && reader.HeaderDone()) {
        continueChecked = true;
        if (!options.bare && expectsContinue(ctx.Req())) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          connection.Enter(ConnectionPhase::Writing);
          co_await net::async_write(socket, net::buffer(kContinue),
                                    net::redirect_error(net::use_awaitable, ec));
          if (ec || connection.Expired()) co_return;
          connection.Enter(ConnectionPhase::Body);
        }
      }
      if (buffer.size() + kReadChunk > buffer.max_size()) {
        const auto data = buffer.data();
        reader.RefuseOversizedHeader(
            std::string_view(static_cast<const char*>(data.data()), data.size()));
        refused = true;
        break;
      }
      // Between requests, a stopping server closes the connection instead of waiting.
      connection.SetAwaitingRequest(!received);
      if (!received && loop.draining) co_return;
      std::size_t n = co_await socket.async_read_some(buffer.prepare(kReadChunk),
                                                      net::redirect_error(net::use_awaitable, ec));
      connection.SetAwaitingRequest(false);
      if (connection.Expired()) {
        // Nothing of a request yet: close without a word. Part of one: tell the client.
        if (!received && n == 0) co_return;
        co_await refuseRequest(socket, connection, 408, options.bare);
        co_return;
      }
      if (ec) {
        // A bare listener calls a request cut short by the end of the stream malformed.
        if (options.bare && ec == net::error::eof && received) {
          refused = true;
          break;
        }
        co_return;
      }
      buffer.commit(n);
      if (connection.Phase() == ConnectionPhase::Body) connection.BodyReceived(n);
    }
    if (refused) {
      co_await refuseRequest(socket, connection, options.bare ? 400 : reader.RefusalStatus(),
                             options.bare);
      co_return;
    }
    bool keepAlive = reader.KeepAlive();

    connection.Enter(ConnectionPhase::Handling);
    std::exception_ptr failure;
    try {
      co_await root(ctx);
    } catch (...) {
      failure = std::current_exception();
    }
    watch.RequestDone();
    if (failure) {
      reportEscaped(failure);
      keepAlive = false;
      if (!ctx.Writer().Written()) {
        ctx.Writer().Clear();
        ctx.Writer().SetStatus(500);
      }
    }
    if (ctx.Writer().Suppressed()) co_return;
    if (loop.draining) keepAlive = false;
    const std::optional<FileBody>& file = ctx.Writer().File();
    writtenSinceCheck +=
        ctx.Writer().Body().size() + (file ? static_cast<std::size_t>(file->Size()) : 0);
    const bool written =
        co_await writeResponse(socket, connection, ctx, keepAlive, head, options.bare, handedOver);
    NoteReleased(std::exchange(handedOver, 0));
    if (!written) co_return;
    if (!keepAlive) {
      socket.shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }

    // Before the next request, the client must have taken most of what it was sent. Asking
    // the kernel costs a call, so it is asked once per kUnreadResponseBytes written.
    if (writtenSinceCheck >= static_cast<std::size_t>(kUnreadResponseBytes)) {
      writtenSinceCheck = 0;
      if (unsentBytes(socket) > kUnreadResponseBytes) {
        NoteReleased(ctx.ReleaseLargeBuffers(kKeptBufferBytes));
        if (!co_await waitUntilRead(socket, connection)) co_return;
      }
    }
    if (buffer.size() != 0) {
      connection.Enter(ConnectionPhase::Header);  // the next request is already here
    } else {
      connection.Enter(ConnectionPhase::Idle);
      NoteReleased(ctx.ReleaseLargeBuffers(kKeptBufferBytes) + releaseIfLarge(buffer));
    }
  }
}

int ParseRequestStream(std::string_view bytes, const ServerOptions& options,
                       const std::function<void(Request&)>& each) {
  int complete = 0;
  Request request;
  RequestReader reader(request, requestLimitsOf(options));
  while (!bytes.empty()) {
    reader.Start();
    RequestReader::Step step = reader.Feed(bytes);
    bytes.remove_prefix(step.used);
    if (step.progress != RequestReader::Progress::Complete) break;
    ++complete;
    each(request);
  }
  return complete;
}

Server::Server(ServerOptions options, RequestHandler root) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->root = std::move(root);
  if (options.maxConnectionsPerAddress != 0)
    impl_->shares = std::make_unique<ConnectionShares>(options.maxConnectionsPerAddress);
}

Server::~Server() {
  if (!impl_) return;
  impl_->StopAll();
  impl_->tearingDown.store(true);
}

namespace {

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

base::Result<std::uint16_t> Server::Listen(std::string_view address) {
  const std::string where = "listen tcp " + std::string(address) + ": ";
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return base::Error::New(where + "missing port in address");
  std::string host(address.substr(0, colon));
  std::string_view portText = address.substr(colon + 1);
  unsigned port = 0;
  auto [end, perr] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || perr != std::errc() || end != portText.data() + portText.size() ||
      port > 65535)
    return base::Error::New(where + "invalid port \"" + std::string(portText) + "\"");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);

  std::optional<net::ip::address> bindAddress;
  if (host == "localhost") host = "127.0.0.1";
  if (!host.empty()) {
    error_code ec;
    bindAddress = net::ip::make_address(host, ec);
    if (ec) return base::Error::New(where + "not a numeric address: " + host);
  }

  unsigned threads = impl_->options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  impl_->loops.clear();
  for (unsigned i = 0; i < threads; ++i)
    impl_->loops.push_back(std::make_unique<Impl::Loop>(connectionLimitsOf(impl_->options)));

  // All interfaces: IPv6 with IPv4 mapped in where the system has IPv6, else IPv4.
  tcp::endpoint endpoint;
  bool dualStack = false;
  if (bindAddress) {
    endpoint = tcp::endpoint(*bindAddress, static_cast<std::uint16_t>(port));
  } else {
    net::ip::tcp::socket probe(impl_->loops[0]->ioc);
    error_code ec;
    probe.open(tcp::v6(), ec);
    dualStack = !ec;
    endpoint = tcp::endpoint(dualStack ? tcp::v6() : tcp::v4(), static_cast<std::uint16_t>(port));
  }

  const int one = 1;
  for (unsigned i = 0; i < threads; ++i) {
    auto& loop = *impl_->loops[i];
    loop.acceptor.emplace(loop.ioc);
    tcp::acceptor& acceptor = *loop.acceptor;
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return base::Error::New(where + "socket: " + lowerFirst(ec.message()));
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (dualStack) acceptor.set_option(net::ip::v6_only(false), ec);
    // The first socket binds without SO_REUSEPORT, so that a port anyone else holds is an
    // error; the later ones share the port with it.
    if (i > 0 &&
        ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
      return base::Error::New(where + "setsockopt: " + lowerFirst(std::strerror(errno)));
    acceptor.bind(endpoint, ec);
    if (ec) return base::Error::New(where + "bind: " + lowerFirst(ec.message()));
    if (i == 0) {
      // A single loop shares its port with nobody.
      if (threads > 1 &&
          ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
        return base::Error::New(where + "setsockopt: " + lowerFirst(std::strerror(errno)));
      endpoint.port(acceptor.local_endpoint().port());
    }
    acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return base::Error::New(where + "listen: " + lowerFirst(ec.message()));
  }
  return endpoint.port();
}

base::Result<void> Server::Serve() {
  Impl& impl = *impl_;
  if (impl.loops.empty()) return base::Error::New("serve: the server is not listening");
  if (impl.shuttingDown.load()) return {};
  const std::size_t perLoop =
      std::min<std::size_t>(impl.options.maxConnections / impl.loops.size() + 16, 4096);
  for (auto& loop : impl.loops) {
    makeSocketRecords(loop->ioc, perLoop);
    // Without its accept loop or its sweeper a loop cannot serve: a failure of either ends the
    // server with that error.
    const auto failServer = [&impl](const std::string& report) {
      impl.Fail(base::Error::New(report));
    };
    base::SpawnBackground(loop->ioc.get_executor(),
                          {.name = "accept loop",
                           .run = [&impl, loop = loop.get()] { return impl.AcceptLoop(*loop); },
                           .after = base::AfterFailure::Stop,
                           .report = failServer});
    base::SpawnBackground(loop->ioc.get_executor(),
                          {.name = "sweep loop",
                           .run = [&impl, loop = loop.get()] { return impl.SweepLoop(*loop); },
                           .after = base::AfterFailure::Stop,
                           .report = failServer});
  }
  std::vector<std::thread> threads;
  for (auto& loop : impl.loops) {
    threads.emplace_back([&impl, loop = loop.get()] {
      loop->ioc.run();
      std::lock_guard lock(impl.stateMutex);
      ++impl.loopsFinished;
      impl.stateChanged.notify_all();
    });
  }
  const std::size_t count = impl.loops.size();
  std::unique_lock lock(impl.stateMutex);
  // Until Stop(), a failure or a graceful stop.
  impl.stateChanged.wait(lock, [&] { return impl.loopsFinished == count || impl.deadline; });
  if (impl.loopsFinished != count) {
    // A graceful stop: the loops run out of work once their connections and whatever the
    // drained hook closed are gone.
    const auto deadline = *impl.deadline;
    if (!impl.stateChanged.wait_until(lock, deadline,
                                      [&] { return impl.loopsFinished == count; })) {
      for (auto& loop : impl.loops)
        net::post(loop->ioc, [&impl, l = loop.get()] { impl.CutRemaining(*l); });
      lock.unlock();
      impl.RunDrained();
      lock.lock();
      // Cut requests end as soon as their database work is answered or abandoned.
      constexpr auto kAfterCut = std::chrono::seconds(1);
      impl.stateChanged.wait_for(lock, kAfterCut, [&] { return impl.loopsFinished == count; });
    }
  }
  lock.unlock();
  impl.StopAll();
  for (auto& t : threads)
    t.join();
  std::lock_guard<std::mutex> fatalLock(impl.fatalMutex);
  if (impl.fatal) return *impl.fatal;
  return {};
}

void Server::Stop() {
  impl_->StopAll();
}

void Server::Shutdown(std::chrono::steady_clock::time_point deadline,
                      std::function<void()> drained) {
  Impl& impl = *impl_;
  if (impl.shuttingDown.exchange(true)) return;
  impl.drained = std::move(drained);
  for (auto& loop : impl.loops)
    net::post(loop->ioc, [&impl, l = loop.get()] { impl.BeginDrain(*l); });
  std::lock_guard lock(impl.stateMutex);
  impl.deadline = deadline;
  impl.stateChanged.notify_all();
}

std::uint64_t Server::CutRequests() const {
  return impl_->cut.load();
}

}  // namespace quorrel::web
