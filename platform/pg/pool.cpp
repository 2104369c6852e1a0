#include "platform/pg/pool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>

#include "platform/base/background.hpp"
#include "platform/pg/connection.hpp"
#include "platform/pg/sqlstate.hpp"

namespace quorrel::pg::detail {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

base::Result<std::shared_ptr<const ConnectSettings>> share(base::Result<ConnectSettings> s) {
  if (!s) return s.error();
  return std::make_shared<const ConnectSettings>(std::move(*s));
}

constexpr std::size_t kBatchJoinLimit = 8;
constexpr auto kSweepPeriod = std::chrono::milliseconds(100);
constexpr auto kOverflowIdle = std::chrono::seconds(1);
// Lets the server's own statement timeout fire first, so that its error normally arrives before
// the connection is given up.
constexpr auto kTimeoutGrace = std::chrono::seconds(1);
constexpr auto kFirstBackoff = std::chrono::milliseconds(50);
constexpr auto kMaxBackoff = std::chrono::seconds(2);

// A random wait between half and all of the capped, doubling step for the given failure count.
Clock::duration backoff(int failures) {
  auto step = std::chrono::duration_cast<Clock::duration>(kFirstBackoff);
  for (int i = 1; i < failures && step < kMaxBackoff; ++i)
    step *= 2;
  step = std::min<Clock::duration>(step, kMaxBackoff);
  thread_local std::minstd_rand random{std::random_device{}()};
  std::uniform_int_distribution<Clock::rep> pick(step.count() / 2, step.count());
  return Clock::duration(pick(random));
}

}  // namespace

// libpq sends a text parameter up to its first NUL byte, so a value holding one would reach the
// server cut short. The server refuses NUL in text anyway; we refuse it with the code it would
// give, unsent.
base::Result<void> CheckTextParams(const Params& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& param = params[i];
    if (!param.IsNull() && param.Text().find('\0') != std::string::npos) {
      return base::Error::New("parameter $" + std::to_string(i + 1) +
                                  " holds a NUL byte, which a text value cannot store",
                              std::string(sqlstate::kCharacterNotInRepertoire));
    }
  }
  return {};
}

Pool::Pool(asio::any_io_executor executor, base::Result<ConnectSettings> settings,
           PoolOptions options)
    : executor_(std::move(executor)), settings_(share(std::move(settings))), options_(options) {
  if (options_.kept < 1) options_.kept = 1;
  if (options_.overflow < 0) options_.overflow = 0;
  slots_.resize(static_cast<std::size_t>(options_.kept + options_.overflow));
}

Pool::~Pool() {
  Shutdown(ClosedError());
}

Statement::~Statement() {
  if (done) return;
  if (connection) {
    connection->Withdraw(this);
  } else if (auto pool = waitingIn.lock()) {
    pool->Unqueue(this);
  }
}

void Pool::Shutdown(const base::Error& why) {
  shutDown_ = true;
  failWaiting(why);
  auto slots = std::move(slots_);
  slots_.assign(slots.size(), nullptr);
  for (auto& connection : slots) {
    if (connection) connection->Close(why);
  }
}

void Pool::Drain() {
  shutDown_ = true;
  failWaiting(ClosedError());
  for (const auto& connection : std::vector<std::shared_ptr<PipelineConnection>>(slots_)) {
    if (connection) connection->CloseWhenIdle();
  }
}

void Pool::OpenAll() {
  if (shutDown_ || !settings_) return;
  for (std::size_t i = 0; i < static_cast<std::size_t>(options_.kept); ++i) {
    if (!slots_[i]) open(i);
  }
}

Pool::Stats Pool::GetStats() const {
  Stats stats;
  for (const auto& connection : slots_) {
    if (!connection) continue;
    if (connection->GetState() == PipelineConnection::State::Ready) ++stats.open;
    if (connection->GetState() == PipelineConnection::State::Connecting) ++stats.connecting;
  }
  return stats;
}

std::shared_ptr<PipelineConnection> Pool::open(std::size_t slot) {
  auto connection = std::make_shared<PipelineConnection>(executor_, *settings_);
  slots_[slot] = connection;
  std::weak_ptr<PipelineConnection> weak = connection;
  const Clock::time_point now = Clock::now();
  const Clock::duration delay = retryAfter_ > now ? retryAfter_ - now : Clock::duration::zero();
  std::weak_ptr<Pool> pool = weak_from_this();
  connection->OnProgress([pool] {
    if (auto self = pool.lock(); self && !self->waiting_.empty()) self->serveWaiting();
  });
  connection->Start(
      delay,
      [pool] {
        if (auto self = pool.lock()) self->failedAttempts_ = 0;
      },
      [pool, slot, weak](bool wasReady, const base::Error&) {
        auto self = pool.lock();
        if (!self) return;
        if (slot < self->slots_.size() && self->slots_[slot] == weak.lock()) {
          self->slots_[slot] = nullptr;
        }
        if (!wasReady) self->retryAfter_ = Clock::now() + backoff(++self->failedAttempts_);
        // A replacement may take what waits; not from inside the failing connection.
        if (!self->waiting_.empty()) {
          asio::post(self->executor_, [pool] {
            if (auto again = pool.lock()) again->serveWaiting();
          });
        }
      });
  return connection;
}

std::shared_ptr<PipelineConnection> Pool::pick(bool write) {
  const Clock::time_point now = Clock::now();
  const std::size_t kept = static_cast<std::size_t>(options_.kept);
  // Ready and free of statements that may wait: `idle` has nothing in flight at all, `reader`
  // the fewest reads; `stalledReader` is held up by a slow read (never by a lock).
  std::shared_ptr<PipelineConnection> idle, reader, stalledReader, connecting;
  int writeFree = 0;
  auto better = [](std::shared_ptr<PipelineConnection>& best,
                   const std::shared_ptr<PipelineConnection>& c) {
    if (!best || c->Load() < best->Load()) best = c;
  };
  std::size_t emptyKept = slots_.size(), emptyOverflow = slots_.size();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const auto& connection = slots_[i];
    if (!connection) {
      std::size_t& empty = i < kept ? emptyKept : emptyOverflow;
      if (empty == slots_.size()) empty = i;
      continue;
    }
    if (connection->Pinned() || connection->Writes() > 0) continue;
    if (connection->Retiring()) continue;
    if (connection->GetState() == PipelineConnection::State::Connecting) {
      ++writeFree;
      if (!connecting || (connection->Load() == 0 && connecting->Load() > 0)) {
        better(connecting, connection);
      }
      continue;
    }
    if (connection->GetState() != PipelineConnection::State::Ready) continue;
    ++writeFree;
    if (connection->Holding() || connection->Stalled(now, options_.stallThreshold)) {
      better(stalledReader, connection);
      continue;
    }
    // A connection that is about to send a batch takes more reads into it while it is not too
    // long: one transmission carries them all (see PipelineConnection::sendBatch).
    if (!write && connection->BatchPending() && connection->Load() < kBatchJoinLimit) {
      return connection;
    }
    if (connection->Load() == 0) idle = connection;
    better(reader, connection);
  }
  auto openSlot = [&]() -> std::shared_ptr<PipelineConnection> {
    // A lost kept connection is replaced at once; the backoff of failed attempts delays the
    // attempt itself. Overflow connections are opened only while connecting succeeds.
    if (emptyKept < slots_.size()) return open(emptyKept);
    if (emptyOverflow < slots_.size() && failedAttempts_ == 0) return open(emptyOverflow);
    return nullptr;
  };
  if (write) {
    // A write needs a connection of its own (see PipelineConnection). It takes the last
    // connection free of writes only when no other can be opened; reads then wait in the pool
    // for a moment, but never behind a lock, since the write on it was not held up.
    if (idle && writeFree >= 2) return idle;
    if (connecting && connecting->Load() == 0 && writeFree >= 2) return connecting;
    if (auto opened = openSlot()) return opened;
    if (idle) return idle;
    if (connecting && connecting->Load() == 0) return connecting;
    return nullptr;
  }
  if (reader) return reader;
  if (connecting) return connecting;
  if (auto opened = openSlot()) return opened;
  // Within the bound: behind a slow read rather than in the pool's queue.
  return stalledReader;
}

void Pool::place(Statement* statement, std::shared_ptr<PipelineConnection> connection) {
  statement->waitingIn.reset();
  statement->connection = connection;
  if (statement->pin) {
    connection->Pin();
    statement->Finish(Rows());
    return;
  }
  connection->Submit(statement);
  if (options_.statementTimeout.count() > 0 ||
      std::find(slots_.begin() + options_.kept, slots_.end(), connection) != slots_.end()) {
    watch();
  }
}

void Pool::dispatch(Statement* statement) {
  if (auto connection = pick(statement->write)) {
    place(statement, std::move(connection));
    return;
  }
  statement->waitingIn = weak_from_this();
  waiting_.push_back(statement);
  watch();
}

void Pool::serveWaiting() {
  if (waiting_.empty() || shutDown_) return;
  // In the order they came; each kind takes what it can, so that a write waiting for a
  // connection of its own never holds up a read behind it, nor the other way round.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  bool writesBlocked = false, readsBlocked = false;
  for (Statement* statement : waiting) {
    bool& blocked = statement->write ? writesBlocked : readsBlocked;
    std::shared_ptr<PipelineConnection> connection;
    if (!blocked) connection = pick(statement->write);
    if (connection) {
      place(statement, std::move(connection));
    } else {
      blocked = true;
      waiting_.push_back(statement);
    }
  }
}

void Pool::Unqueue(Statement* statement) {
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), statement), waiting_.end());
}

void Pool::failWaiting(const base::Error& why) {
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (Statement* statement : waiting) {
    statement->waitingIn.reset();
    statement->Finish(why);
  }
}

Clock::time_point Pool::Deadline(Clock::time_point started) const {
  // Without a timeout the deadline is a time that never passes.
  if (options_.statementTimeout.count() == 0) return Clock::time_point::max();
  return started + options_.statementTimeout + kTimeoutGrace;
}

void Pool::watch() {
  if (sweeping_) return;
  sweeping_ = true;
  // Stopped by a failure, the sweep starts again with the next statement that needs it.
  base::BackgroundTask sweep;
  sweep.name = "database pool sweep";
  sweep.run = [pool = weak_from_this()] { return sweepOrStop(pool); };
  base::SpawnBackground(executor_, std::move(sweep));
}

asio::awaitable<void> Pool::sweepOrStop(std::weak_ptr<Pool> pool) {
  std::exception_ptr failure;
  try {
    // Held only between the sweep's waits, as Sweep does itself.
    Pool* raw = nullptr;
    if (auto self = pool.lock()) raw = self.get();
    if (raw != nullptr) co_await raw->sweep(pool);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (auto self = pool.lock()) self->sweeping_ = false;
  std::rethrow_exception(failure);
}

// Holds the pool only between its waits, so that the pool's owner decides when it goes.
asio::awaitable<void> Pool::sweep(std::weak_ptr<Pool> pool) {
  const std::size_t kept = static_cast<std::size_t>(options_.kept);
  const base::Error timedOut = TimedOutError(options_.statementTimeout);
  asio::steady_timer timer(executor_);
  for (;;) {
    timer.expires_after(kSweepPeriod);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    const std::shared_ptr<Pool> self = pool.lock();
    if (!self || shutDown_) co_return;
    const Clock::time_point now = Clock::now();
    bool watching = !waiting_.empty();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if ((*it)->deadline > now) {
        ++it;
        continue;
      }
      Statement* statement = *it;
      it = waiting_.erase(it);
      statement->waitingIn.reset();
      statement->Finish(timedOut);
    }
    serveWaiting();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      std::shared_ptr<PipelineConnection> connection = slots_[i];
      if (!connection) continue;
      if (options_.statementTimeout.count() > 0) connection->ExpireOverdue(now, timedOut);
      if (connection->GetState() == PipelineConnection::State::Broken) continue;
      if (i >= kept && connection->Load() == 0 &&
          now - connection->LastProgress() >= kOverflowIdle) {
        connection->CloseWhenIdle();
        continue;
      }
      if (i >= kept || (options_.statementTimeout.count() > 0 && connection->Load() > 0)) {
        watching = true;
      }
    }
    if (!watching) break;
  }
  sweeping_ = false;
}

asio::awaitable<base::Result<Rows>> Pool::Query(const base::CallContext& context, std::string sql,
                                                Params params, Access access,
                                                Clock::time_point started) {
  if (shutDown_) co_return ClosedError();
  if (!settings_) co_return settings_.error();
  if (context.Cancelled()) co_return CanceledError();
  if (auto sendable = CheckTextParams(params); !sendable) co_return sendable.error();
  const std::weak_ptr<Pool> pool = weak_from_this();
  Statement statement;
  statement.sql = &sql;
  statement.params = &params;
  statement.write = access == Access::Write;
  statement.deadline = Deadline(started);
  for (int attempt = 0;; ++attempt) {
    statement.Reset();
    dispatch(&statement);
    {
      auto registration = context.OnCancel([this, &statement] {
        if (statement.done) return;
        if (statement.connection) {
          statement.connection->Withdraw(&statement);
        } else {
          Unqueue(&statement);
        }
        statement.Finish(CanceledError());
      });
      co_await WaitFor(statement);
    }
    // Only a statement that never reached the server is tried again, and only once.
    if (statement.unsent && attempt == 0 && !pool.expired() && !shutDown_) continue;
    co_return std::move(*statement.result);
  }
}

asio::awaitable<base::Result<std::shared_ptr<PipelineConnection>>> Pool::Pin(
    const base::CallContext& context, Clock::time_point started) {
  if (shutDown_) co_return ClosedError();
  if (!settings_) co_return settings_.error();
  if (context.Cancelled()) co_return CanceledError();
  Statement request;
  request.pin = true;
  request.write = true;
  request.deadline = Deadline(started);
  dispatch(&request);
  {
    auto registration = context.OnCancel([this, &request] {
      if (request.done) return;
      Unqueue(&request);
      request.Finish(CanceledError());
    });
    co_await WaitFor(request);
  }
  if (!request.result->ok()) {
    co_return request.result->error();
  }
  co_return request.connection;
}

}  // namespace quorrel::pg::detail
