#pragma once

// Internal to platform/pg: the connections of one I/O thread.

#include "platform/base/awaitable.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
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

// At most kept + overflow connections. A statement goes to a connection that is not held up: one
// whose statements in flight have been answered within the stall threshold (pipelined behind a
// statement waiting for a lock or a long result it would wait too). Statements that may wait for
// a row lock (anything but a plain SELECT) gather on connections already carrying such
// statements, and one connection free of them is kept for plain reads. Only when no suitable
// connection is free is an overflow connection opened.
//
// A broken connection is dropped from its slot and replaced. Failed connect attempts back off
// exponentially: the n-th attempt in a row waits a random time between half and all of
// min(50 ms × 2^(n-1), 2 s); statements meanwhile queue on the waiting connection.
class Pool {
 public:
  Pool(boost::asio::any_io_executor executor, base::Result<ConnectSettings> settings,
       PoolOptions options);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The statement's time limit runs from `started`.
  boost::asio::awaitable<base::Result<Rows>> Query(
      const base::CallContext& context, std::string sql, Params params,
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

 private:
  std::shared_ptr<PipelineConnection> Pick(bool write);
  std::shared_ptr<PipelineConnection> Open(std::size_t slot);
  void Watch();
  boost::asio::awaitable<void> Sweep();

  boost::asio::any_io_executor executor_;
  base::Result<std::shared_ptr<const ConnectSettings>> settings_;
  PoolOptions options_;
  std::vector<std::shared_ptr<PipelineConnection>> slots_;  // the kept ones first
  int failedAttempts_ = 0;
  std::chrono::steady_clock::time_point retryAfter_{};
  bool sweeping_ = false;
  bool shutDown_ = false;
  std::shared_ptr<bool> alive_;
};

// True for a statement that reads without locking rows: a SELECT with no locking clause.
bool IsPlainRead(std::string_view sql);

}  // namespace quorrel::pg::detail
