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
  Body,      // the body is arriving; the limit is on the gap between its bytes
  Handling,  // the handlers run: their time is their own
  Writing,   // the response is going out or waiting for the client to take it
  Closing,   // on its way out, bounded by a short timer of its own
};

struct ConnectionLimits {
  std::chrono::seconds header{10};
  std::chrono::seconds body{30};
  std::chrono::seconds idle{75};
  std::chrono::seconds write{30};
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
  std::uint64_t since_ = 0;  // the table's tick when the phase's clock started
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
  std::uint64_t ticksFor(std::chrono::seconds limit) const;

  std::chrono::milliseconds period_;
  std::uint64_t limitTicks_[4];  // Idle, Header, Body, Writing
  std::uint64_t tick_ = 0;
  Connection* head_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quorrel::web
