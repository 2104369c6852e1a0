#pragma once

// Asio's awaitable.hpp needs <utility> before it (Boost 1.74).
#include <utility>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>

namespace quorrel::web {

// What a connection is doing. Each phase but Handling and Closing has a time limit.
enum class ConnectionPhase : std::uint8_t {
  Idle,      // between requests, nothing of the next one received
  Header,    // the request line and header fields are arriving
  Body,      // the body is arriving; limits on the gap between its bytes and on its rate
  Handling,  // the handlers run: their time is their own
  Writing,   // the response is going out or waiting for the client to take it
  Closing,   // on its way out, bounded by a short timer of its own
};

struct ConnectionLimits {
  std::chrono::seconds header{10};
  std::chrono::seconds body{30};
  std::chrono::seconds idle{75};
  std::chrono::seconds write{30};
  // A body may take `body` plus one second for every `bodyMinRate` bytes received, in all;
  // 0 for no such limit.
  std::uint64_t bodyMinRate = 0;
};

class ConnectionTable;

// One open connection as its event loop's table sees it. The connection moves itself from
// phase to phase; the table's sweep marks it expired and cancels its socket's pending operation
// when a phase outlives its limit.
class Connection {
 public:
  Connection(ConnectionTable& table, boost::asio::ip::tcp::socket& socket);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Enters `phase` with its clock starting now.
  void Enter(ConnectionPhase phase);
  // Restarts the current phase's clock (bytes of a body arrived, a write began).
  void Touch();
  // A request's body begins: its whole time and its bytes are counted from here.
  void StartBody();
  // `bytes` of the body arrived: Touch, and count them towards the body's rate.
  void BodyReceived(std::size_t bytes);
  ConnectionPhase Phase() const { return phase_; }
  // Whether the current phase ran out of time; cleared by Enter.
  bool Expired() const { return expired_; }
  // Whether it waits for a request of which nothing has arrived, which a stopping server
  // closes at once.
  void SetAwaitingRequest(bool awaiting) { awaitingRequest_ = awaiting; }
  bool AwaitingRequest() const { return awaitingRequest_; }
  // Closes the socket: its pending operation ends with an error.
  void Close();

 private:
  friend class ConnectionTable;
  ConnectionTable& table_;
  boost::asio::ip::tcp::socket& socket_;
  Connection* prev_ = nullptr;
  Connection* next_ = nullptr;
  ConnectionPhase phase_ = ConnectionPhase::Header;
  bool expired_ = false;
  bool awaitingRequest_ = false;
  std::uint64_t since_ = 0;      // the table's tick when the phase's clock started
  std::uint64_t bodySince_ = 0;  // the tick when the body began
  std::uint64_t bodyBytes_ = 0;
};

// The connections of one event loop. Time is counted in ticks of the sweep rather than read
// from the clock at every phase change, so that a request pays a few stores for its limits.
class ConnectionTable {
 public:
  explicit ConnectionTable(const ConnectionLimits& limits);

  // How often Sweep should run.
  std::chrono::milliseconds Period() const { return period_; }
  // Advances the clock by one period and expires every connection past its phase's limit.
  void Sweep();
  std::size_t Size() const { return size_; }

  // Calls `visit(connection)` for each open connection (which may leave the table).
  template <typename Visit>
  void ForEach(Visit&& visit) {
    for (Connection* c = head_; c != nullptr;) {
      Connection* next = c->next_;
      visit(*c);
      c = next;
    }
  }

 private:
  friend class Connection;
  void add(Connection& connection);
  void remove(Connection& connection);
  std::uint64_t ticksFor(std::chrono::milliseconds limit) const;
  // Whether a body that began `elapsed` ticks ago with `bytes` received is too slow.
  bool bodyTooSlow(std::uint64_t elapsed, std::uint64_t bytes) const;

  std::chrono::milliseconds period_;
  std::uint64_t limitTicks_[4];  // Idle, Header, Body, Writing
  std::chrono::milliseconds bodyGrace_;
  std::uint64_t bodyMinRate_;
  std::uint64_t tick_ = 0;
  Connection* head_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quorrel::web
