#pragma once

// Internal to platform/pg: one libpq connection in pipeline mode, owned by one I/O thread.

#include "platform/base/awaitable.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/base/result.hpp"
#include "platform/pg/connect_settings.hpp"
#include "platform/pg/statement.hpp"

struct pg_conn;    // libpq's PGconn
struct pg_result;  // libpq's PGresult

namespace quorrel::pg::detail {

// Statements submitted during one turn of the event loop are sent together at its end, each
// followed by its own sync point, so that the server runs them in order and one failure never
// aborts the next; results are handed out in the same order. A statement text is prepared on
// first use (bounded), as the server would otherwise parse and plan it at every execution.
//
// A statement whose request is cancelled is abandoned: its caller gets its error at once, the
// connection keeps the place in the pipeline and drops the answer when it comes. The
// server-side cancel is sent only while that abandoned statement is the only one in flight, and
// nothing new is sent until the cancel request has been delivered and the statement's answer has
// arrived, so a late cancel can never hit another request's statement.
//
// A statement declared a write (see Access) is sent only when nothing else is in
// flight, and nothing is sent behind it until it has been answered: it may wait for a row lock,
// and whatever followed it would wait too. So a write is always alone on its connection, which
// makes a cancel on the server safe at any moment. At its deadline a write is cancelled on the
// server and its caller waits a little longer for the server's answer, which says truly whether
// it took effect (the cancel usually wins; a statement that finished first stays finished). A
// write whose connection is lost after it was sent fails with OutcomeUnknownError.
//
// Any other statement still unanswered at its deadline is abandoned the way a cancelled one is,
// without a cancel, and the connection retires: it takes nothing new, hands its unsent
// statements back for another connection, and closes once nothing it carries is awaited any
// more, so that a server that stopped answering cannot hold new work. What it already sent is
// never sent again. A write that its cancel did not end within the grace is failed the same way.
//
// A pinned connection carries one transaction's statements and nothing else; they are pipelined
// one behind another, as they belong together. A transaction's statements (Statement::sync
// false) share one pipeline segment, which the server runs as one implicit transaction: each
// is followed by a flush request rather than a sync point, and is answered when its own result
// has come. The segment ends with a statement that has a sync point, or with the sync point
// alone.
class PipelineConnection : public std::enable_shared_from_this<PipelineConnection> {
 public:
  enum class State { Connecting, Ready, Broken };

  PipelineConnection(boost::asio::any_io_executor executor,
                     std::shared_ptr<const ConnectSettings> settings);
  ~PipelineConnection();
  PipelineConnection(const PipelineConnection&) = delete;
  PipelineConnection& operator=(const PipelineConnection&) = delete;

  // Starts connecting after `delay`; `onReady` runs once connected, `onBroken` (on the I/O
  // thread) once, when the connection fails or the connect attempt does.
  void Start(std::chrono::steady_clock::duration delay, std::function<void()> onReady,
             std::function<void(bool wasReady, const base::Error& why)> onBroken);

  State GetState() const { return state_; }
  // Statements queued or in flight.
  std::size_t Load() const { return inflight_.size() + unsent_.size(); }
  // Statements submitted in this turn of the event loop wait to be sent together.
  bool BatchPending() const { return batchPosted_; }
  // True while new statements are held back because of a pending cancel.
  bool Holding() const { return abandoned_ > 0 || cancelRunning_; }
  // Statements that may wait on row locks, queued or in flight.
  std::size_t Writes() const { return writes_; }
  // Reserved for one transaction: the pool hands it nothing else.
  bool Pinned() const { return pinned_; }
  void Pin() { pinned_ = true; }
  // Back to the pool, with whatever the transaction left unanswered still in flight.
  void Unpin();
  // Runs whenever the connection may have become able to take more (an answer arrived, it
  // connected); the pool then hands it statements that waited.
  void OnProgress(std::function<void()> callback) { onProgress_ = std::move(callback); }
  // Statements are in flight and none has been answered for `threshold`: the one at the head is
  // waiting (for a lock, or on a long result), and whatever is pipelined behind it waits too.
  bool Stalled(std::chrono::steady_clock::time_point now,
               std::chrono::steady_clock::duration threshold) const {
    return !inflight_.empty() && now - lastProgress_ >= threshold;
  }
  // When the connection last answered or last became busy.
  std::chrono::steady_clock::time_point LastProgress() const { return lastProgress_; }
  bool Retiring() const { return retiring_; }
  // Fails the statements whose deadline is past with `why` (see the class comment).
  void ExpireOverdue(std::chrono::steady_clock::time_point now, const base::Error& why);

  // Sends the statement or queues it; its outcome arrives through Statement::Finish.
  void Submit(Statement* statement);
  // The statement's request was cancelled: forget it (see the class comment).
  void Withdraw(Statement* statement);
  // Closes the connection once what it carries has been answered (at once when idle).
  void CloseWhenIdle();
  // Fails everything queued or in flight with `why`, for good, and closes the connection.
  void Close(const base::Error& why);

 private:
  struct InFlight {
    Statement* statement;  // null once abandoned
    bool write = false;
    // A write past its deadline: cancelled on the server, its caller waiting until `giveUpAt`.
    bool cancelling = false;
    std::chrono::steady_clock::time_point giveUpAt{};
    pg_result* result = nullptr;
    // Set when the statement's text is prepared in the same pipeline segment: the first result
    // is the preparation's, and when it fails the text is forgotten again.
    std::string preparing;
    // Without a sync point of its own: answered once `commands` (its preparation, its execution)
    // have ended, rather than at the sync point.
    bool sync = true;
    int commands = 1;
  };

  // Runs `loop`, failing the connection when an exception leaves it (which then goes on to the
  // background task's report).
  template <typename... Args>
  static boost::asio::awaitable<void> failOnException(
      std::weak_ptr<PipelineConnection> weak, const char* part,
      boost::asio::awaitable<void> (PipelineConnection::*loop)(Args...), Args... args);
  boost::asio::awaitable<void> run(std::chrono::steady_clock::duration delay);
  boost::asio::awaitable<base::Result<void>> connect();
  boost::asio::awaitable<void> writeLoop();
  bool assignSocket();
  void releaseSocket();
  bool looksAlive();
  void send(Statement* statement);
  void sendQueued();
  void sendBatch();
  void flush();
  void processInput();
  void finishHead();
  void maybeCancelOnServer();
  void cancelOnServer();
  bool canSend(const Statement& next) const;
  void notifyProgress();
  void retire();
  void abandon(InFlight& entry);
  // Statements not yet sent are marked for one retry elsewhere when `retryUnsent`.
  void fail(const base::Error& why, bool retryUnsent = true);

  boost::asio::any_io_executor executor_;
  std::shared_ptr<const ConnectSettings> settings_;
  boost::asio::posix::stream_descriptor socket_;
  pg_conn* conn_ = nullptr;
  State state_ = State::Connecting;
  std::deque<InFlight> inflight_;
  std::deque<Statement*> unsent_;
  std::size_t abandoned_ = 0;
  std::size_t writes_ = 0;
  bool retiring_ = false;
  std::chrono::steady_clock::time_point lastProgress_{};
  bool cancelRunning_ = false;
  bool writing_ = false;
  bool batchPosted_ = false;
  bool closeWhenIdle_ = false;
  bool pinned_ = false;
  std::size_t writesInFlight_ = 0;
  std::function<void()> onProgress_;
  bool tcp_ = false;
  std::chrono::steady_clock::time_point lastAnswer_{};
  std::function<void()> onReady_;
  std::function<void(bool, const base::Error&)> onBroken_;
  // Statement texts prepared on this connection and their names. The server parses and plans a
  // text once per connection instead of once per execution.
  std::unordered_map<std::string, std::string> prepared_;
  std::uint64_t preparedNames_ = 0;  // names are never reused, even after a failed preparation
  // Shared with the cancel worker thread, which hands its completion back through it.
  struct CancelLink;
  std::shared_ptr<CancelLink> cancelLink_;
};

}  // namespace quorrel::pg::detail
