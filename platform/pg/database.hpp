#pragma once

#include "platform/base/awaitable.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/call_context.hpp"
#include "platform/base/result.hpp"
#include "platform/gate/keyed_gate.hpp"
#include "platform/pg/connect_settings.hpp"
#include "platform/pg/param.hpp"
#include "platform/pg/rows.hpp"
#include "platform/pg/transaction.hpp"

#include <boost/asio/any_io_executor.hpp>

namespace boost::asio {
class execution_context;
class io_context;
}  // namespace boost::asio

namespace quorrel::pg {

namespace detail {
class Pool;
}

// The process's handle to PostgreSQL, shared by every thread. Each I/O thread (each
// io_context) gets a pool of its own with `connectionsPerThread` connections, opened on first
// use and kept, and up to `overflowPerThread` more, opened only while every kept one is held up
// by a statement that waits (for a row lock, say) and closed again once idle; so the total is
// bounded by threads × (connectionsPerThread + overflowPerThread). Statements of many
// concurrent requests share a connection through libpq's pipeline mode; a statement is not
// pipelined behind one that has been waiting while another connection can take it.
//
// Query must be awaited from a coroutine running on the io_context whose pool it should use.
// The handle may be destroyed while statements and transactions wait: each then fails with
// "the database handle is closed" when its coroutine next runs, and what it held (its pool, a
// row key's place) stays with it until then. It must be destroyed where none of its
// io_contexts runs at that moment (after they have stopped, or on their single thread) and
// before they are destroyed.
class Database {
 public:
  struct Options {
    std::string connectionString;
    int connectionsPerThread = 2;
    int overflowPerThread = 2;
    // Zero for none. Sent as the server's statement_timeout; a statement the server does not
    // answer within it and a second more fails here as well, and its connection is replaced.
    std::chrono::milliseconds statementTimeout{0};
    // How many statements with the same row key run at once (see Query with a key). Two: while
    // one holds the rows' lock, the next already waits for it on the server and starts the
    // moment it is released, instead of a round trip through the process later.
    std::size_t statementsPerRowKey = 2;
    // Receives the server's warnings and notices (on the I/O threads); empty: they are dropped.
    NoticeHandler onNotice = {};
    // See ConnectSettings::namedStatements.
    bool namedStatements = true;
    // The sslmode when neither the connection string nor PGSSLMODE names one (see
    // PrepareConnectSettings); empty: libpq's own default.
    std::string defaultSslMode = {};
  };

  explicit Database(Options options);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one statement with text parameters and returns its rows, or the driver's or the
  // server's error. Cancelling `context` abandons the statement and cancels it on the server.
  // `access` says whether it may write (see Access). A write, failing at its deadline, was
  // cancelled on the server first: its error means it took no effect, unless it says that this
  // is unknown.
  boost::asio::awaitable<base::Result<Rows>> Query(const base::CallContext& context,
                                                   std::string sql, Params params = {},
                                                   Access access = Access::Write);

  // The same, for a write that may wait for row locks: statements given the same `rowKey`
  // (naming the rows they lock, such as "counter 7") run at most `statementsPerRowKey` at a time
  // across the process, the others waiting in the process, in the order they came, without
  // holding a connection. So a hot row costs a connection or two of waiting on the server
  // instead of one per request. The statement timeout counts the time spent waiting here too.
  // An empty key is the plain Query.
  boost::asio::awaitable<base::Result<Rows>> Query(const base::CallContext& context,
                                                   std::string sql, Params params,
                                                   std::string rowKey);

  // Runs `steps` in order and returns each one's rows, or the first error. In a transaction the
  // context carries they travel together, as one round trip; otherwise each is a Query of its
  // own, sent when the one before it has been answered.
  boost::asio::awaitable<base::Result<std::vector<Rows>>> Query(
      const base::CallContext& context, std::vector<Transaction::Step> steps);

  // A transaction on a connection of the calling thread's pool reserved for it (see
  // Transaction). A Query whose context carries it (base::CallContext::WithUnit) runs in it.
  // With a `rowKey` it waits, before it takes a connection, until fewer than
  // `statementsPerRowKey` other transactions of that key run; so transactions of one key (one
  // user's, say) hold that many connections at most, even while they wait for locks.
  boost::asio::awaitable<base::Result<std::shared_ptr<Transaction>>> Begin(
      const base::CallContext& context, std::string rowKey = "");

  // Statements waiting in the process for `rowKey`, not counting those running.
  std::size_t WaitingFor(const std::string& rowKey);

  // Starts opening the calling coroutine's thread's connections, so that its first requests do
  // not wait for them. Returns at once. The service does not call it: its threads open their
  // connections with their first statements.
  boost::asio::awaitable<void> OpenThreadConnections();

  // Proves that the database answers, opening a connection if none is open.
  boost::asio::awaitable<base::Result<void>> Ping(const base::CallContext& context);

  // Runs `task` to completion on the calling thread, for start-up code that has no I/O thread
  // yet. The connections it opened are closed before this returns.
  base::Result<void> RunBlocking(std::function<boost::asio::awaitable<base::Result<void>>()> task);

  // No statement may start afterwards. Each thread's connections are closed on that thread, idle
  // ones at once and the others when their statements have been answered.
  void Close();

  struct Stats {
    int open = 0;
    int connecting = 0;
  };
  // The connections of the calling coroutine's thread.
  boost::asio::awaitable<Stats> ThreadStats();

 private:
  std::shared_ptr<detail::Pool> poolFor(const boost::asio::any_io_executor& executor);
  void dropPool(boost::asio::io_context& context);

  const Options options_;
  const std::uint64_t serial_;
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::map<boost::asio::execution_context*, std::shared_ptr<detail::Pool>> pools_;
  gate::KeyedGate rowGate_;
  gate::KeyedGate transactionGate_;
};

}  // namespace quorrel::pg
