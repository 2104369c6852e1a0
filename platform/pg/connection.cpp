#include "platform/pg/connection.hpp"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/background.hpp"
#include "platform/pg/cancel_worker.hpp"
#include "platform/pg/password_mask.hpp"

namespace quorrel::pg::detail {

namespace asio = boost::asio;
using Wait = asio::posix::descriptor_base::wait_type;

template <typename... Args>
asio::awaitable<void> PipelineConnection::failOnException(
    std::weak_ptr<PipelineConnection> weak, const char* part,
    asio::awaitable<void> (PipelineConnection::*loop)(Args...), Args... args) {
  auto self = weak.lock();
  if (!self) co_return;
  std::exception_ptr failure;
  try {
    co_await ((*self).*loop)(args...);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  self->fail(base::Error::New(std::string("the connection's ") + part + " failed"));
  std::rethrow_exception(failure);
}

// The check and the storing of the handler happen without yielding to the executor, so a finish
// running there cannot slip in between. The statement is held by reference and must outlive the
// wait.
boost::asio::awaitable<void> WaitFor(Statement& statement) {
  if (statement.done) co_return;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&statement](auto handler) { statement.wakeup.Set(std::move(handler)); },
      asio::use_awaitable);
}

// Shared with the cancel worker's callback, so it can outlive the connection. The mutex guards
// `alive`, which Fail clears while the worker thread may be reading it. The weak pointer keeps a
// running cancel from prolonging the connection's life.
struct PipelineConnection::CancelLink {
  std::mutex mutex;
  bool alive = true;
  asio::any_io_executor executor;
  std::weak_ptr<PipelineConnection> connection;
};

namespace {

void ignoreNotice(void*, const char*) {}

std::string resultField(const PGresult* result, int field) {
  const char* text = PQresultErrorField(result, field);
  return text ? std::string(text) : std::string();
}

// `handler` is the connection's settings' NoticeHandler, which the connection keeps alive.
void receiveNotice(void* handler, const PGresult* result) {
  Notice notice;
  notice.severity = resultField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  notice.sqlstate = resultField(result, PG_DIAG_SQLSTATE);
  notice.message = resultField(result, PG_DIAG_MESSAGE_PRIMARY);
  notice.detail = resultField(result, PG_DIAG_MESSAGE_DETAIL);
  (*static_cast<const NoticeHandler*>(handler))(notice);
}

// Texts built with varying literals (a day count, say) could otherwise fill the server's memory.
constexpr std::size_t kMaxPrepared = 256;

// How long a write cancelled at its deadline may take to be answered before its connection is
// given up, the write's outcome then being unknown.
constexpr auto kCancelGrace = std::chrono::seconds(3);

base::Error connectionError(pg_conn* conn, std::string_view fallback) {
  const char* message = conn ? PQerrorMessage(conn) : nullptr;
  std::string text = message ? OneLine(message) : std::string();
  return base::Error::New(text.empty() ? std::string(fallback) : std::move(text));
}

// "ERROR: message (SQLSTATE 22003)" with the code 22003 for the server's errors; libpq's own
// text otherwise.
base::Error resultError(const PGresult* result) {
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity == nullptr) severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  if (primary == nullptr) {
    std::string text = OneLine(PQresultErrorMessage(result));
    return base::Error::New(text.empty() ? "the statement failed" : std::move(text));
  }
  std::string text;
  if (severity) (text += severity) += ": ";
  text += primary;
  if (code) (text += " (SQLSTATE ") += code, text += ')';
  return base::Error::New(std::move(text), code ? std::string(code) : std::string());
}

int connectTimeoutSeconds(pg_conn* conn) {
  int seconds = 0;
  PQconninfoOption* options = PQconninfo(conn);
  if (options == nullptr) return 0;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr && std::strcmp(o->keyword, "connect_timeout") == 0) {
      seconds = std::atoi(o->val);
    }
  }
  PQconninfoFree(options);
  // libpq treats 1 as 2 seconds, since a one-second wait would often end too early.
  return seconds == 1 ? 2 : seconds;
}

}  // namespace

PipelineConnection::PipelineConnection(asio::any_io_executor executor,
                                       std::shared_ptr<const ConnectSettings> settings)
    : executor_(std::move(executor)), settings_(std::move(settings)), socket_(executor_) {}

PipelineConnection::~PipelineConnection() {
  releaseSocket();
  if (conn_ != nullptr) PQfinish(conn_);
  for (InFlight& entry : inflight_)
    PQclear(entry.result);
}

void PipelineConnection::Start(std::chrono::steady_clock::duration delay,
                               std::function<void()> onReady,
                               std::function<void(bool, const base::Error&)> onBroken) {
  onReady_ = std::move(onReady);
  onBroken_ = std::move(onBroken);
  // An exception would be a fault of this file: it is reported, and the connection fails like a
  // lost one, so that its pool replaces it.
  base::BackgroundTask reader;
  reader.name = "database connection reader";
  reader.run = [weak = weak_from_this(), delay] {
    return failOnException(weak, "reader", &PipelineConnection::run, delay);
  };
  base::SpawnBackground(executor_, std::move(reader));
}

bool PipelineConnection::assignSocket() {
  releaseSocket();
  const int fd = PQsocket(conn_);
  if (fd < 0) return false;
  boost::system::error_code ec;
  socket_.assign(fd, ec);
  return !ec;
}

void PipelineConnection::releaseSocket() {
  // libpq owns the descriptor: Asio must forget it but never close it.
  if (socket_.is_open()) socket_.release();
}

asio::awaitable<base::Result<void>> PipelineConnection::connect() {
  std::vector<const char*> keywords, values;
  for (std::size_t i = 0; i < settings_->keywords.size(); ++i) {
    keywords.push_back(settings_->keywords[i].c_str());
    values.push_back(settings_->values[i].c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectStartParams(keywords.data(), values.data(), 1);
  if (conn_ == nullptr) co_return base::Error::New("out of memory while connecting");
  if (settings_->onNotice) {
    PQsetNoticeReceiver(conn_, receiveNotice, const_cast<NoticeHandler*>(&settings_->onNotice));
  } else {
    PQsetNoticeProcessor(conn_, ignoreNotice, nullptr);
  }
  if (PQstatus(conn_) == CONNECTION_BAD) co_return connectionError(conn_, "cannot connect");

  // libpq does not enforce connect_timeout for an asynchronous connect: we do.
  asio::steady_timer deadline(executor_);
  bool timedOut = false;
  if (const int seconds = connectTimeoutSeconds(conn_); seconds > 0) {
    deadline.expires_after(std::chrono::seconds(seconds));
    deadline.async_wait([this, &timedOut](boost::system::error_code ec) {
      if (ec) return;
      timedOut = true;
      socket_.cancel();
    });
  }

  PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
  for (;;) {
    // libpq may close its socket and open another under the same number while it tries the
    // next address, so the descriptor is registered anew after every poll.
    if (!assignSocket()) co_return connectionError(conn_, "cannot connect: no socket");
    boost::system::error_code ec;
    co_await socket_.async_wait(poll == PGRES_POLLING_READING ? Wait::wait_read : Wait::wait_write,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (state_ == State::Broken) co_return base::Error::New("the connection was closed");
    if (timedOut) co_return base::Error::New("timeout expired while connecting to the server");
    if (ec) co_return base::Error::New("cannot connect: " + ec.message());
    poll = PQconnectPoll(conn_);
    if (poll == PGRES_POLLING_FAILED) co_return connectionError(conn_, "cannot connect");
    if (poll == PGRES_POLLING_OK) break;
  }
  deadline.cancel();
  if (!assignSocket()) co_return connectionError(conn_, "cannot connect: no socket");
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(PQsocket(conn_), reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    tcp_ = local.ss_family == AF_INET || local.ss_family == AF_INET6;
  }
  if (PQsetnonblocking(conn_, 1) != 0 || PQenterPipelineMode(conn_) != 1) {
    co_return connectionError(conn_, "cannot switch the connection to pipeline mode");
  }
  co_return base::Result<void>();
}

asio::awaitable<void> PipelineConnection::run(std::chrono::steady_clock::duration delay) {
  auto self = shared_from_this();
  if (delay > std::chrono::steady_clock::duration::zero()) {
    asio::steady_timer wait(executor_, delay);
    boost::system::error_code ignored;
    co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (state_ == State::Broken) co_return;
  }
  auto connected = co_await connect();
  if (!connected) {
    // The failed attempt was the fresh connection already: its statements are not retried.
    // libpq may quote parts of the connection string in its message.
    fail(
        base::Error::New(MaskPasswordsIn(connected.error().Message(), settings_->connectionString)),
        false);
    co_return;
  }
  if (state_ == State::Broken) co_return;
  state_ = State::Ready;
  lastProgress_ = std::chrono::steady_clock::now();
  if (auto notify = std::move(onReady_)) notify();
  sendQueued();
  notifyProgress();
  while (state_ == State::Ready) {
    boost::system::error_code ec;
    co_await socket_.async_wait(Wait::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (state_ != State::Ready) break;
    if (ec) {
      fail(base::Error::New("connection lost: " + ec.message()));
      break;
    }
    if (PQconsumeInput(conn_) == 0) {
      fail(connectionError(conn_, "connection lost"));
      break;
    }
    processInput();
    if (state_ == State::Ready && PQstatus(conn_) == CONNECTION_BAD) {
      fail(connectionError(conn_, "connection lost"));
      break;
    }
    if (state_ == State::Ready && writing_) flush();
  }
}

asio::awaitable<void> PipelineConnection::writeLoop() {
  auto self = shared_from_this();
  while (state_ == State::Ready && writing_) {
    boost::system::error_code ec;
    co_await socket_.async_wait(Wait::wait_write, asio::redirect_error(asio::use_awaitable, ec));
    if (state_ != State::Ready) break;
    if (ec) {
      fail(base::Error::New("connection lost: " + ec.message()));
      break;
    }
    const int flushed = PQflush(conn_);
    if (flushed < 0) {
      fail(connectionError(conn_, "connection lost"));
      break;
    }
    if (flushed == 0) writing_ = false;
  }
  writing_ = false;
}

void PipelineConnection::flush() {
  const int flushed = PQflush(conn_);
  if (flushed < 0) {
    fail(connectionError(conn_, "connection lost"));
    return;
  }
  if (flushed == 0) {
    writing_ = false;
    return;
  }
  if (!writing_) {
    writing_ = true;
    base::BackgroundTask writer;
    writer.name = "database connection writer";
    writer.run = [weak = weak_from_this()] {
      return failOnException(weak, "writer", &PipelineConnection::writeLoop);
    };
    base::SpawnBackground(executor_, std::move(writer));
  }
}

bool PipelineConnection::looksAlive() {
  // An idle connection may have been closed by the server (a restart, an administrator) without
  // the reader having seen it yet. Finding that out now lets the statement go elsewhere.
  if (!inflight_.empty()) return PQstatus(conn_) == CONNECTION_OK;
  // Under load a connection is idle only for moments; a server that had just answered is not
  // asked again whether it is still there, which saves a system call per statement.
  if (std::chrono::steady_clock::now() - lastAnswer_ < std::chrono::milliseconds(1)) {
    return PQstatus(conn_) == CONNECTION_OK;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    char byte;
    const ssize_t n = ::recv(PQsocket(conn_), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // Unasked-for input while idle: a notice, or the server's farewell. Let libpq take it.
    if (PQconsumeInput(conn_) == 0) return false;
    PQisBusy(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) return false;
  }
  return PQstatus(conn_) == CONNECTION_OK;
}

void PipelineConnection::Submit(Statement* statement) {
  // The statement knows where it is, to take itself off should it go away unfinished.
  if (statement->connection.get() != this) statement->connection = shared_from_this();
  if (state_ == State::Broken || retiring_) {
    statement->Finish(base::Error::New("the connection is closed"), true);
    return;
  }
  unsent_.push_back(statement);
  if (statement->write) ++writes_;
  if (state_ != State::Ready || Holding() || batchPosted_) return;
  // Statements submitted while this turn of the event loop lasts go out together, after it.
  batchPosted_ = true;
  asio::post(executor_, [self = shared_from_this()] {
    self->batchPosted_ = false;
    self->sendBatch();
  });
}

void PipelineConnection::sendBatch() {
  if (state_ != State::Ready) return;
  // Each statement ends with a sync point, which libpq flushes at once. Corking the socket
  // meanwhile turns a batch into one transmission, so the server's backend wakes once for all of
  // them instead of once per statement.
  const bool cork = tcp_ && unsent_.size() > 1 && !Holding();
  const int fd = PQsocket(conn_);
  int on = 1;
  if (cork) ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  sendQueued();
  if (cork && state_ == State::Ready) {
    int off = 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
  }
}

void PipelineConnection::send(Statement* statement) {
  if (!looksAlive()) {
    unsent_.push_front(statement);
    fail(connectionError(conn_, "connection lost"));
    return;
  }
  if (statement->sql == nullptr) {
    // The sync point alone, ending the segment of the statements before it.
    if (inflight_.empty()) lastProgress_ = std::chrono::steady_clock::now();
    if (statement->write) ++writesInFlight_;
    InFlight entry{statement, statement->write, false, {}, nullptr, {}};
    entry.commands = 0;
    inflight_.push_back(std::move(entry));
    if (PQpipelineSync(conn_) == 0) {
      fail(connectionError(conn_, "connection lost"));
      return;
    }
    flush();
    return;
  }
  const Params& params = *statement->params;
  constexpr std::size_t kInline = 16;
  const char* inlineValues[kInline];
  std::vector<const char*> heapValues;
  const char** values = inlineValues;
  if (params.size() > kInline) {
    heapValues.resize(params.size());
    values = heapValues.data();
  }
  for (std::size_t i = 0; i < params.size(); ++i)
    values[i] = params[i].IsNull() ? nullptr : params[i].Text().c_str();

  const std::string& sql = *statement->sql;
  const int count = static_cast<int>(params.size());
  std::string preparing;
  const std::string* name = nullptr;
  if (auto known = prepared_.find(sql); known != prepared_.end()) {
    name = &known->second;
  } else if (settings_->namedStatements && prepared_.size() < kMaxPrepared) {
    // Parse and Execute travel in one segment; a text that fails to parse fails only here.
    auto added = prepared_.emplace(sql, "quorrel_" + std::to_string(++preparedNames_));
    name = &added.first->second;
    if (PQsendPrepare(conn_, name->c_str(), sql.c_str(), count, nullptr) == 0) {
      prepared_.erase(added.first);
      name = nullptr;
    } else {
      preparing = sql;
    }
  }
  const int sent =
      name != nullptr
          ? PQsendQueryPrepared(conn_, name->c_str(), count, values, nullptr, nullptr, 0)
          : PQsendQueryParams(conn_, sql.c_str(), count, nullptr, values, nullptr, nullptr, 0);
  if (sent == 0 && preparing.empty()) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      unsent_.push_front(statement);
      fail(connectionError(conn_, "connection lost"));
    } else {
      if (statement->write) --writes_;
      statement->Finish(connectionError(conn_, "cannot send the statement"));
    }
    return;
  }
  if (sent == 0) {
    // Only the preparation went into the output: the connection's state is no longer certain,
    // and the statement itself was never sent.
    unsent_.push_front(statement);
    fail(connectionError(conn_, "cannot send the statement"));
    return;
  }
  if (inflight_.empty()) lastProgress_ = std::chrono::steady_clock::now();
  if (statement->write) ++writesInFlight_;
  InFlight entry{statement, statement->write, false, {}, nullptr, std::move(preparing)};
  entry.sync = statement->sync;
  entry.commands = entry.preparing.empty() ? 1 : 2;
  inflight_.push_back(std::move(entry));
  // Within a segment the server answers what it has run when asked to flush; the last
  // statement sent in this batch asks for all of them.
  const bool ended = statement->sync ? PQpipelineSync(conn_) != 0
                                     : !unsent_.empty() || PQsendFlushRequest(conn_) != 0;
  if (!ended) {
    fail(connectionError(conn_, "connection lost"));
    return;
  }
  flush();
}

bool PipelineConnection::canSend(const Statement& next) const {
  if (pinned_) return true;
  // Nothing goes behind a write, and a write goes alone.
  if (writesInFlight_ > 0) return false;
  return !next.write || inflight_.empty();
}

void PipelineConnection::notifyProgress() {
  if (onProgress_ && state_ == State::Ready && !pinned_) onProgress_();
}

void PipelineConnection::Unpin() {
  pinned_ = false;
  sendQueued();
  notifyProgress();
}

void PipelineConnection::sendQueued() {
  while (state_ == State::Ready && !Holding() && !unsent_.empty() && canSend(*unsent_.front())) {
    Statement* next = unsent_.front();
    unsent_.pop_front();
    send(next);
  }
}

void PipelineConnection::processInput() {
  // Results arrive as: the statement's result, a null marking its end, then its sync point.
  int nullsInARow = 0;
  while (state_ == State::Ready && !inflight_.empty() && PQisBusy(conn_) == 0) {
    PGresult* result = PQgetResult(conn_);
    if (result == nullptr) {
      if (++nullsInARow > 1) break;
      // The end of one of the head's commands; one without a sync point is answered now.
      InFlight& head = inflight_.front();
      if (!head.sync && --head.commands <= 0) finishHead();
      continue;
    }
    nullsInARow = 0;
    if (PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
      PQclear(result);
      finishHead();
      continue;
    }
    InFlight& head = inflight_.front();
    if (!head.preparing.empty()) {
      const bool prepared = PQresultStatus(result) == PGRES_COMMAND_OK;
      if (!prepared) prepared_.erase(head.preparing);
      head.preparing.clear();
      if (prepared) {
        PQclear(result);
        continue;
      }
    }
    if (head.result == nullptr) {
      head.result = result;
    } else if (PQresultStatus(result) == PGRES_FATAL_ERROR &&
               PQresultStatus(head.result) != PGRES_FATAL_ERROR) {
      // A failure reported after the statement's own result (at the segment's commit): that is
      // its outcome.
      PQclear(head.result);
      head.result = result;
    } else {
      PQclear(result);  // after a failed preparation: the execution's aborted result
    }
  }
  if (state_ != State::Ready) return;
  if (retiring_) {
    if (abandoned_ == inflight_.size()) Close(base::Error::New("the connection was retired"));
    return;
  }
  maybeCancelOnServer();
  sendQueued();
  if (closeWhenIdle_ && Load() == 0) {
    Close(ClosedError());
    return;
  }
  notifyProgress();
}

void PipelineConnection::finishHead() {
  InFlight head = inflight_.front();
  inflight_.pop_front();
  lastProgress_ = std::chrono::steady_clock::now();
  if (inflight_.empty()) lastAnswer_ = lastProgress_;
  if (head.write) --writes_, --writesInFlight_;
  if (head.statement == nullptr) {
    PQclear(head.result);
    --abandoned_;
    return;
  }
  if (head.result == nullptr) {
    if (head.statement->sql == nullptr) {
      head.statement->Finish(Rows());  // a sync point alone, reached
    } else {
      head.statement->Finish(base::Error::New("the server sent no result"));
    }
    return;
  }
  switch (PQresultStatus(head.result)) {
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY:
      head.statement->Finish(Rows(head.result));
      return;
    default:
      head.statement->Finish(resultError(head.result));
      PQclear(head.result);
      return;
  }
}

void PipelineConnection::Withdraw(Statement* statement) {
  for (auto it = unsent_.begin(); it != unsent_.end(); ++it) {
    if (*it == statement) {
      if (statement->write) --writes_;
      unsent_.erase(it);
      return;
    }
  }
  for (InFlight& entry : inflight_) {
    if (entry.statement == statement) {
      abandon(entry);
      if (retiring_) {
        if (abandoned_ == inflight_.size()) Close(base::Error::New("the connection was retired"));
        return;
      }
      maybeCancelOnServer();
      return;
    }
  }
}

void PipelineConnection::abandon(InFlight& entry) {
  entry.statement = nullptr;
  ++abandoned_;
}

void PipelineConnection::ExpireOverdue(std::chrono::steady_clock::time_point now,
                                       const base::Error& why) {
  if (state_ == State::Broken) return;
  bool expired = false;
  for (InFlight& entry : inflight_) {
    if (entry.statement == nullptr) continue;
    if (entry.cancelling) {
      if (entry.giveUpAt > now) continue;
      fail(why);
      return;
    }
    if (entry.statement->deadline > now) continue;
    if (pinned_) {
      // The transaction never commits: its connection goes, and the server rolls it back.
      fail(why);
      return;
    }
    if (entry.write) {
      // Alone in flight (see the class comment), so the cancel can hit nothing else.
      entry.cancelling = true;
      entry.giveUpAt = now + kCancelGrace;
      cancelOnServer();
      continue;
    }
    Statement* statement = entry.statement;
    abandon(entry);
    statement->Finish(why);
    expired = true;
  }
  for (auto it = unsent_.begin(); it != unsent_.end();) {
    if ((*it)->deadline > now) {
      ++it;
      continue;
    }
    Statement* statement = *it;
    if (statement->write) --writes_;
    it = unsent_.erase(it);
    statement->Finish(why);
  }
  if (expired) retire();
}

void PipelineConnection::retire() {
  retiring_ = true;
  // Never sent here, so another connection may take them.
  auto unsent = std::move(unsent_);
  unsent_.clear();
  for (Statement* statement : unsent) {
    if (statement->write) --writes_;
    statement->Finish(base::Error::New("the connection was retired"), true);
  }
  if (abandoned_ == inflight_.size()) Close(base::Error::New("the connection was retired"));
}

void PipelineConnection::maybeCancelOnServer() {
  if (inflight_.size() != 1 || inflight_.front().statement != nullptr) return;
  cancelOnServer();
}

void PipelineConnection::cancelOnServer() {
  if (cancelRunning_) return;
  PGcancel* cancel = PQgetCancel(conn_);
  if (cancel == nullptr) return;  // the answer will come anyway; it is dropped then
  cancelRunning_ = true;
  if (!cancelLink_) {
    cancelLink_ = std::make_shared<CancelLink>();
    cancelLink_->executor = executor_;
    cancelLink_->connection = weak_from_this();
  }
  SendCancelInBackground(cancel, [link = cancelLink_] {
    std::lock_guard lock(link->mutex);
    if (!link->alive) return;
    asio::post(link->executor, [weak = link->connection] {
      auto self = weak.lock();
      if (!self || self->state_ != State::Ready) return;
      self->cancelRunning_ = false;
      self->sendQueued();
    });
  });
}

void PipelineConnection::CloseWhenIdle() {
  closeWhenIdle_ = true;
  if (Load() == 0) Close(ClosedError());
}

void PipelineConnection::Close(const base::Error& why) {
  fail(why, false);
}

void PipelineConnection::fail(const base::Error& why, bool retryUnsent) {
  if (state_ == State::Broken) return;
  const bool wasReady = state_ == State::Ready;
  state_ = State::Broken;
  if (cancelLink_) {
    std::lock_guard lock(cancelLink_->mutex);
    cancelLink_->alive = false;
  }
  boost::system::error_code ignored;
  socket_.cancel(ignored);
  releaseSocket();
  if (conn_ != nullptr) {
    PQfinish(conn_);
    conn_ = nullptr;
  }
  auto inflight = std::move(inflight_);
  auto unsent = std::move(unsent_);
  inflight_.clear();
  unsent_.clear();
  for (InFlight& entry : inflight) {
    PQclear(entry.result);
    if (!entry.statement) continue;
    // A transaction's statements are undone with it, unless it was committing; its owner knows.
    entry.statement->Finish(entry.write && !pinned_ ? OutcomeUnknownError(why) : why);
  }
  for (Statement* statement : unsent)
    statement->Finish(why, retryUnsent);
  writes_ = 0;
  writesInFlight_ = 0;
  onReady_ = nullptr;
  if (auto notify = std::move(onBroken_)) notify(wasReady, why);
}

}  // namespace quorrel::pg::detail
