#pragma once

// Internal to platform/pg: one statement on its way through a pool and a connection.

#include "platform/base/awaitable.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.hpp"
#include "platform/base/wakeup.hpp"
#include "platform/pg/param.hpp"
#include "platform/pg/rows.hpp"

namespace quorrel::pg::detail {

using base::Wakeup;

class PipelineConnection;
class Pool;

// Lives in the frame of the coroutine that runs the statement. A connection refers to it only
// while the statement is queued or in flight, a pool only while it waits there for a
// connection; once abandoned (its request was cancelled) the connection forgets it, so the frame
// may go away before the server has answered. A statement that goes away unfinished (its frame
// destroyed while it waits) abandons itself the same way, so that nothing refers to it after.
struct Statement {
  Statement() = default;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  const std::string* sql = nullptr;
  const Params* params = nullptr;
  // Declared a write by its caller (see Access): it may take row locks and wait for another
  // session.
  bool write = false;
  // Part of a transaction on a connection pinned to it: sent behind the transaction's earlier
  // statements without waiting for them.
  bool pinned = false;
  // Ends its pipeline segment with a sync point, which commits the implicit transaction the
  // segment's statements ran in (or rolls it back when one of them failed). Without it the
  // statement is left open for the next one of its transaction, which runs in the same implicit
  // transaction. A statement with no `sql` is that sync point alone.
  bool sync = true;
  // Not a statement: asks for a connection of its own for a transaction, handed over in
  // `connection` once one is free.
  bool pin = false;
  // When the caller stops waiting for an answer; the maximum for none.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // The connection it was handed to; empty while it waits in its pool for one.
  std::shared_ptr<PipelineConnection> connection;
  // The pool it waits in for a connection, while it does.
  std::weak_ptr<Pool> waitingIn;

  bool done = false;
  // Finished without its statement having been sent, because the connection broke first: the
  // pool may retry it once on another connection.
  bool unsent = false;
  std::optional<base::Result<Rows>> result;
  Wakeup wakeup;

  void Finish(base::Result<Rows> r, bool wasUnsent = false) {
    if (done) return;
    done = true;
    unsent = wasUnsent;
    result.emplace(std::move(r));
    wakeup.Fire();
  }
  void Reset() {
    done = false;
    unsent = false;
    result.reset();
    connection.reset();
    waitingIn.reset();
  }
};

// What work fails with once the database handle (and so its pools) has been shut.
inline base::Error ClosedError() {
  return base::Error::New("the database handle is closed");
}

// What a statement whose request was cancelled fails with.
inline base::Error CanceledError() {
  return base::Error::New("the statement was canceled: request canceled");
}

// What a statement fails with when `limit` (the statement timeout) and its grace have passed
// without an answer.
inline base::Error TimedOutError(std::chrono::milliseconds limit) {
  return base::Error::New("the statement timed out: no answer from the server within " +
                          std::to_string(limit.count()) + " ms");
}

// What a write fails with when its connection was lost after it had been sent: the server may
// have committed it or not, and nobody can tell.
inline base::Error OutcomeUnknownError(const base::Error& why) {
  return base::Error::New(why.Message() +
                          "; the statement had been sent, so whether it took effect is unknown");
}

// Suspends until the statement is finished.
boost::asio::awaitable<void> WaitFor(Statement& statement);

}  // namespace quorrel::pg::detail
