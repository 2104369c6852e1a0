#pragma once

// Internal to platform/pg: the connections of one I/O thread.

#include "platform/base/awaitable.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/call_context.hpp"
#include "platform/base/result.hpp"
#include "platform/pg/connect_settings.hpp"
#include "platform/pg/param.hpp"
#include "platform/pg/rows.hpp"

namespace quorrel::pg::detail {

class PipelineConnection;
struct Statement;

struct PoolOptions {
  // Opened on first use and kept.
  int kept = 2;
  // Opened only while every kept connection is held up, and closed again after a second idle.
  int overflow = 2;
  // Zero for none; otherwise a statement's caller stops waiting a second after the server's own
  // statement_timeout would have ended it.
  std::chrono::milliseconds statementTimeout{0};
  // A connection with no answer for this long while it has statements in flight takes no more.
  std::chrono::steady_clock::duration stallThreshold = std::chrono::milliseconds(3);
};

// At most kept + overflow connections. A plain read goes to a connection that carries no write
// and is not held up: one whose statements in flight have been answered within the stall
// threshold (pipelined behind a long result it would wait too). A statement that may wait for a
// row lock (declared a write, see Access) needs a connection with nothing in flight, since nothing
// may go behind it (see PipelineConnection), and takes the last one free of writes only when no
// other can be opened. Only when no suitable connection is free is an overflow connection
// opened; when none can be, the statement waits in the pool, in order, for a connection to
// become free. Since the statements and transactions of one row key hold only a few
// connections (see Database), a lock held on one user's rows leaves the others connections.
//
// A broken connection is dropped from its slot and replaced. Failed connect attempts back off
// exponentially: the n-th attempt in a row waits a random time between half and all of
// min(50 ms × 2^(n-1), 2 s); statements meanwhile queue on the waiting connection.
//
// Made with std::make_shared: what runs later (a connection's callbacks, the sweep) refers to it
// weakly, and a statement waiting in it takes itself out when it goes away.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  Pool(boost::asio::any_io_executor executor, base::Result<ConnectSettings> settings,
       PoolOptions options);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The statement's time limit runs from `started`.
  boost::asio::awaitable<base::Result<Rows>> Query(
      const base::CallContext& context, std::string sql, Params params, Access access,
      std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());

  // A connection of the caller's own for a transaction, as a write would get one; the caller
  // unpins it (or closes it) when done. Waits in the pool like a statement.
  boost::asio::awaitable<base::Result<std::shared_ptr<PipelineConnection>>> Pin(
      const base::CallContext& context,
      std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());

  // When a statement started at `started` is given up; the maximum when there is no limit.
  std::chrono::steady_clock::time_point Deadline(
      std::chrono::steady_clock::time_point started) const;
  std::chrono::milliseconds StatementTimeout() const { return options_.statementTimeout; }

  // Starts opening every empty kept slot's connection, without waiting for it.
  void OpenAll();

  // Takes no statement any more and closes each connection once its statements are answered.
  void Drain();

  // Closes every connection and fails whatever they still carry.
  void Shutdown(const base::Error& why);

  struct Stats {
    int open = 0;        // connected and usable
    int connecting = 0;  // connect attempts under way
  };
  Stats GetStats() const;

  const boost::asio::any_io_executor& Executor() const { return executor_; }

  // Forgets a statement waiting for a connection.
  void Unqueue(Statement* statement);

 private:
  std::shared_ptr<PipelineConnection> pick(bool write);
  void place(Statement* statement, std::shared_ptr<PipelineConnection> connection);
  void dispatch(Statement* statement);
  void serveWaiting();
  void failWaiting(const base::Error& why);
  std::shared_ptr<PipelineConnection> open(std::size_t slot);
  void watch();
  boost::asio::awaitable<void> sweep(std::weak_ptr<Pool> pool);
  static boost::asio::awaitable<void> sweepOrStop(std::weak_ptr<Pool> pool);

  boost::asio::any_io_executor executor_;
  base::Result<std::shared_ptr<const ConnectSettings>> settings_;
  PoolOptions options_;
  std::vector<std::shared_ptr<PipelineConnection>> slots_;  // the kept ones first
  std::deque<Statement*> waiting_;  // for a connection, in the order they came
  int failedAttempts_ = 0;
  std::chrono::steady_clock::time_point retryAfter_{};
  bool sweeping_ = false;
  bool shutDown_ = false;
};

// Refuses a text parameter holding a NUL byte, as the server would, without sending it.
base::Result<void> CheckTextParams(const Params& params);

}  // namespace quorrel::pg::detail
