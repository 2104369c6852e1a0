/*
 * Sends each statement to the transaction its context carries, or else to the connection pool of
 * the io_context its coroutine runs on, creating that pool on first use. Keyed writes outside a
 * transaction, and keyed transactions, first pass a gate shared by all threads, then take a
 * connection within the same deadline. The pools sit in one map under a mutex, behind a
 * thread-local cache. Close sets a flag that Query and Begin check before they reach a pool, and
 * drains each pool on its own thread; destruction shuts the pools at once.
 */
#include "platform/pg/database.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "platform/pg/pool.hpp"
#include "platform/pg/statement.hpp"

namespace quorrel::pg {

namespace asio = boost::asio;

namespace {

// Starts at 1 because an empty cache holds serial 0, which must match no handle. A destroyed
// handle's entry left in another thread's cache cannot match a new handle either, even one at the
// same address.
std::atomic<std::uint64_t> nextSerial{1};

// The last pool a thread used, so that the common case needs no lock.
struct PoolCache {
  std::uint64_t serial = 0;
  asio::execution_context* context = nullptr;
  // Not owning: it may be followed only after both serial and context have matched.
  detail::Pool* pool = nullptr;
};
thread_local PoolCache poolCache;

// The transaction of this handle that the context's operations join, if any.
Transaction* joinedTransaction(const base::CallContext& context, const Database& db) {
  auto* transaction = dynamic_cast<Transaction*>(context.Unit());
  if (transaction == nullptr || &transaction->Owner() != &db) return nullptr;
  return transaction;
}

}  // namespace

// The gates read options_, not the moved-from parameter, so options_ must stay declared before
// them. They count separately: with a limit of 2, two keyed statements and two transactions of the
// same key can run at once.
Database::Database(Options options)
    : options_(std::move(options)),
      serial_(nextSerial++),
      rowGate_(options_.statementsPerRowKey),
      transactionGate_(options_.statementsPerRowKey) {}

Database::~Database() {
  std::lock_guard lock(mutex_);
  // A coroutine still waiting may hold a pool: it is shut now all the same, so that whatever
  // it carries fails at once rather than whenever that coroutine lets go of it.
  for (auto& [context, pool] : pools_)
    pool->Shutdown(detail::ClosedError());
  pools_.clear();
  if (poolCache.serial == serial_) poolCache = {};
}

std::shared_ptr<detail::Pool> Database::poolFor(const asio::any_io_executor& executor) {
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  if (poolCache.serial == serial_ && poolCache.context == &context) {
    // Shared ownership, because the caller keeps the pool across waits during which the map may
    // let go of it.
    return poolCache.pool->shared_from_this();
  }
  std::lock_guard lock(mutex_);
  auto& slot = pools_[&context];
  if (!slot) {
    // The pool's sockets belong to this context; only its thread ever touches the pool.
    detail::PoolOptions pool;
    pool.kept = options_.connectionsPerThread;
    pool.overflow = options_.overflowPerThread;
    pool.statementTimeout = options_.statementTimeout;
    // A connection string that fails here still yields a pool, which is kept and answers each
    // Query and Pin with that error.
    auto settings = PrepareConnectSettings(
        options_.connectionString, options_.statementTimeout.count(), options_.defaultSslMode);
    if (settings) {
      settings->onNotice = options_.onNotice;
      settings->namedStatements = options_.namedStatements;
    }
    slot = std::make_shared<detail::Pool>(executor, std::move(settings), pool);
  }
  poolCache = {serial_, &context, slot.get()};
  return slot;
}

void Database::dropPool(asio::io_context& context) {
  std::shared_ptr<detail::Pool> pool;
  {
    std::lock_guard lock(mutex_);
    auto it = pools_.find(&context);
    if (it == pools_.end()) return;
    // Moved out so that the pool is destroyed, and its connections closed, after the mutex is
    // released.
    pool = std::move(it->second);
    pools_.erase(it);
  }
  // Otherwise a later io_context at the same address would match the entry and reach the destroyed
  // pool.
  if (poolCache.context == &context) poolCache = {};
  pool.reset();
  // Let the connections' coroutines see that they were closed and end.
  context.restart();
  // Runs what is ready without blocking. Without the restart it would run nothing after run_one
  // had found the context out of work.
  context.poll();
}

asio::awaitable<base::Result<Rows>> Database::Query(const base::CallContext& context,
                                                    std::string sql, Params params, Access access) {
  if (closed_.load(std::memory_order_acquire)) co_return detail::ClosedError();
  if (auto* transaction = joinedTransaction(context, *this)) {
    co_return co_await transaction->Query(context, std::move(sql), std::move(params), access);
  }
  auto executor = co_await asio::this_coro::executor;
  const auto pool = poolFor(executor);
  co_return co_await pool->Query(context, std::move(sql), std::move(params), access);
}

asio::awaitable<base::Result<std::vector<Rows>>> Database::Query(
    const base::CallContext& context, std::vector<Transaction::Step> steps) {
  if (closed_.load(std::memory_order_acquire)) co_return detail::ClosedError();
  if (auto* transaction = joinedTransaction(context, *this)) {
    co_return co_await transaction->Run(context, std::move(steps));
  }
  std::vector<Rows> rows;
  rows.reserve(steps.size());
  for (Transaction::Step& step : steps) {
    // A failure or a Close between steps ends the loop, but the steps already answered keep their
    // effect.
    auto answered =
        co_await Query(context, std::move(step.sql), std::move(step.params), step.access);
    if (!answered) co_return answered.error();
    rows.push_back(std::move(*answered));
  }
  co_return rows;
}

asio::awaitable<base::Result<std::shared_ptr<Transaction>>> Database::Begin(
    const base::CallContext& context, std::string rowKey) {
  if (closed_.load(std::memory_order_acquire)) co_return detail::ClosedError();
  // Taken before the gate, so one deadline covers both waits. With a timeout of 5 s the deadline
  // is 6 s after this, grace included; 4 s spent at the gate leave 2 s to get a connection.
  const auto started = std::chrono::steady_clock::now();
  auto executor = co_await asio::this_coro::executor;
  const auto pool = poolFor(executor);
  gate::KeyedGate::Pass pass;
  if (!rowKey.empty()) {
    auto entered = co_await transactionGate_.Enter(context, std::move(rowKey),
                                                   pool->Deadline(started), detail::CanceledError(),
                                                   detail::TimedOutError(pool->StatementTimeout()));
    if (!entered) co_return entered.error();
    pass = std::move(*entered);
  }
  auto connection = co_await pool->Pin(context, started);
  if (!connection) co_return connection.error();
  // The handle may have gone while this waited; it can only be compared with, not used.
  co_return std::make_shared<Transaction>(*this, pool, std::move(*connection), std::move(pass));
}

asio::awaitable<base::Result<Rows>> Database::Query(const base::CallContext& context,
                                                    std::string sql, Params params,
                                                    std::string rowKey) {
  // In a transaction the rows stay locked until it ends, so its statements never wait in the
  // process behind others that wait on the server for those locks.
  if (rowKey.empty() || joinedTransaction(context, *this) != nullptr) {
    // Access defaults to Write here, as in the keyed path below.
    co_return co_await Query(context, std::move(sql), std::move(params));
  }
  if (closed_.load(std::memory_order_acquire)) co_return detail::ClosedError();
  const auto started = std::chrono::steady_clock::now();
  auto executor = co_await asio::this_coro::executor;
  const auto pool = poolFor(executor);
  auto pass = co_await rowGate_.Enter(context, std::move(rowKey), pool->Deadline(started),
                                      detail::CanceledError(),
                                      detail::TimedOutError(pool->StatementTimeout()));
  if (!pass) co_return pass.error();
  // The pass stays in this coroutine until the answer is in, which keeps the key's place taken
  // while the statement runs.
  co_return co_await pool->Query(context, std::move(sql), std::move(params), Access::Write,
                                 started);
}

// Looks at rowGate_ only, so transactions waiting in Begin under this key are not counted.
std::size_t Database::WaitingFor(const std::string& rowKey) {
  return rowGate_.Waiting(rowKey);
}

asio::awaitable<base::Result<void>> Database::Ping(const base::CallContext& context) {
  // Declared a read so that it can share a connection with other reads.
  auto rows = co_await Query(context, "SELECT 1", {}, Access::Read);
  if (!rows) co_return rows.error();
  co_return base::Result<void>();
}

asio::awaitable<void> Database::OpenThreadConnections() {
  if (closed_.load(std::memory_order_acquire)) co_return;
  auto executor = co_await asio::this_coro::executor;
  // Fills only empty kept slots, so repeating it is harmless. Bad settings are not reported here
  // but by the next Query.
  poolFor(executor)->OpenAll();
}

asio::awaitable<Database::Stats> Database::ThreadStats() {
  auto executor = co_await asio::this_coro::executor;
  auto stats = poolFor(executor)->GetStats();
  co_return Stats{stats.open, stats.connecting};
}

base::Result<void> Database::RunBlocking(
    std::function<asio::awaitable<base::Result<void>>()> task) {
  asio::io_context context;
  std::optional<base::Result<void>> outcome;
  // The coroutine may refer to captures inside task, which lives until this function returns.
  asio::co_spawn(context, task(), [&outcome](std::exception_ptr error, base::Result<void> result) {
    if (error) {
      outcome.emplace(base::Error::New("the database task failed with an exception"));
    } else {
      outcome.emplace(std::move(result));
    }
  });
  // Stops at the outcome; run() would go on for as long as the pool's own timers and sockets had
  // work.
  while (!outcome && context.run_one() > 0) {
  }
  dropPool(context);
  if (!outcome) return base::Error::New("the database task did not finish");
  return std::move(*outcome);
}

void Database::Close() {
  closed_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  for (auto& [context, pool] : pools_) {
    std::weak_ptr<detail::Pool> weak = pool;
    // Posted because only the context's thread may touch the pool; the weak pointer lets a pool
    // dropped in the meantime go.
    asio::post(pool->Executor(), [weak] {
      if (auto p = weak.lock()) p->Drain();
    });
  }
}

}  // namespace quorrel::pg
