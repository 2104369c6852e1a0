#include "platform/pg/transaction.hpp"

#include <deque>

#include "platform/pg/connection.hpp"
#include "platform/pg/pool.hpp"
#include "platform/pg/statement.hpp"

namespace quorrel::pg {

namespace asio = boost::asio;
using detail::PipelineConnection;
using detail::Statement;

Transaction::Transaction(Database& owner, std::shared_ptr<detail::Pool> pool,
                         std::shared_ptr<PipelineConnection> connection, gate::KeyedGate::Pass pass)
    : owner_(owner),
      pool_(std::move(pool)),
      connection_(std::move(connection)),
      pass_(std::move(pass)) {}

Transaction::~Transaction() {
  // Never committed: without its connection the server rolls it back.
  abandon();
}

std::shared_ptr<detail::PipelineConnection> Transaction::detach() {
  auto connection = std::move(connection_);
  connection_.reset();
  if (connection) pass_ = gate::KeyedGate::Pass();
  return connection;
}

void Transaction::abandon() {
  auto connection = detach();
  if (!connection) return;
  if (begun_) {
    connection->Close(base::Error::New("the transaction was abandoned"));
  } else {
    connection->Unpin();
  }
}

void Transaction::release() {
  auto connection = detach();
  if (!connection) return;
  if (connection->GetState() == PipelineConnection::State::Broken) return;
  connection->Unpin();
}

asio::awaitable<base::Result<std::vector<Rows>>> Transaction::Run(const base::CallContext& context,
                                                                  std::vector<Step> steps) {
  co_return co_await send(context, std::move(steps), false);
}

asio::awaitable<base::Result<Rows>> Transaction::Query(const base::CallContext& context,
                                                       std::string sql, Params params,
                                                       Access access) {
  std::vector<Step> steps;
  steps.push_back(Step{std::move(sql), std::move(params), access});
  auto rows = co_await send(context, std::move(steps), false);
  if (!rows) co_return rows.error();
  co_return std::move(rows->front());
}

asio::awaitable<base::Result<std::vector<Rows>>> Transaction::Commit(
    const base::CallContext& context, std::vector<Step> steps) {
  co_return co_await send(context, std::move(steps), true);
}

asio::awaitable<base::Result<std::vector<Rows>>> Transaction::send(const base::CallContext& context,
                                                                   std::vector<Step> steps,
                                                                   bool commit) {
  if (!connection_) co_return base::Error::New("the transaction has ended");
  if (failed_) co_return base::Error::New("the transaction failed and can only be rolled back");
  for (const Step& step : steps) {
    if (auto sendable = detail::CheckTextParams(step.params); !sendable) {
      failed_ = true;
      co_return sendable.error();
    }
  }
  if (context.Cancelled()) {
    abandon();
    co_return detail::CanceledError();
  }
  if (steps.empty() && !commit) co_return std::vector<Rows>();
  // Every statement of the transaction is in one pipeline segment; the commit is its sync point,
  // alone when no statement comes with it.
  const bool syncAlone = commit && steps.empty();
  const auto deadline = pool_->Deadline(std::chrono::steady_clock::now());
  std::deque<Statement> statements(syncAlone ? 1 : steps.size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    Statement& statement = statements[i];
    if (!syncAlone) {
      statement.sql = &steps[i].sql;
      statement.params = &steps[i].params;
    }
    statement.write = syncAlone || steps[i].access == Access::Write;
    statement.pinned = true;
    statement.sync = commit && i + 1 == statements.size();
    statement.deadline = deadline;
    statement.connection = connection_;
  }
  // From the first statement sent on, the server holds an open transaction for it.
  if (!syncAlone) begun_ = true;
  for (Statement& statement : statements)
    connection_->Submit(&statement);
  {
    // Cancelled before its commit, the transaction loses its connection and is undone. A commit is
    // waited for instead: cut short, nobody could tell whether it happened (its deadline holds).
    base::CallContext::Registration registration;
    if (!commit) {
      registration = context.OnCancel([this] {
        if (connection_) connection_->Close(detail::CanceledError());
      });
    }
    for (Statement& statement : statements)
      co_await detail::WaitFor(statement);
  }
  const bool lost = connection_->GetState() == PipelineConnection::State::Broken;
  std::optional<base::Error> failure;
  for (Statement& statement : statements) {
    if (!statement.result->ok()) {
      failure = statement.result->error();
      break;
    }
  }
  if (commit) {
    auto& committed = *statements.back().result;
    if (lost && !committed.ok()) {
      release();
      co_return detail::OutcomeUnknownError(committed.error());
    }
    // The sync point ends the transaction either way: committed when every statement of the
    // segment succeeded, rolled back otherwise.
    if (failure) {
      release();
      co_return *failure;
    }
    release();
  } else if (failure) {
    failed_ = true;
    if (lost) {
      connection_.reset();
      pass_ = gate::KeyedGate::Pass();
    }
    co_return *failure;
  }
  std::vector<Rows> rows;
  if (syncAlone) co_return rows;
  rows.reserve(statements.size());
  for (Statement& statement : statements)
    rows.push_back(std::move(**statement.result));
  co_return rows;
}

asio::awaitable<void> Transaction::Rollback() {
  if (!connection_) co_return;
  if (!begun_ || connection_->GetState() == PipelineConnection::State::Broken) {
    release();
    co_return;
  }
  if (!failed_) {
    // Its statements succeeded, so a sync point would commit them: the connection goes instead,
    // and the server rolls the transaction back.
    abandon();
    co_return;
  }
  // After a failure the server skips the segment's statements up to its sync point and rolls the
  // transaction back there.
  Statement statement;
  statement.write = true;
  statement.pinned = true;
  statement.deadline = pool_->Deadline(std::chrono::steady_clock::now());
  statement.connection = connection_;
  connection_->Submit(&statement);
  co_await detail::WaitFor(statement);
  if (statement.result->ok()) {
    release();
  } else {
    abandon();
  }
}

}  // namespace quorrel::pg
