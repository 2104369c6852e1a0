#pragma once

#include "platform/base/awaitable.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/call_context.hpp"
#include "platform/base/result.hpp"
#include "platform/gate/keyed_gate.hpp"
#include "platform/pg/param.hpp"
#include "platform/pg/rows.hpp"

namespace quorrel::pg {

class Database;
namespace detail {
class PipelineConnection;
class Pool;
}  // namespace detail

// One transaction on a connection of its own, taken from the calling thread's pool by
// Database::Begin and given back when it ends. Its statements form one pipeline segment, which
// the server runs as one implicit transaction, with no BEGIN or COMMIT statement: each batch
// is pipelined and answered as the server runs it, and the commit is the segment's sync point,
// sent with the last statements. So a transaction costs neither a round trip nor a statement
// of its own.
//
// A call whose context carries the transaction (base::CallContext::WithUnit) runs its
// statements in it through Database::Query, row keys aside: its locks are held until it ends.
//
// It commits only by Commit: a transaction dropped, cancelled or past its statement timeout
// before its commit was sent loses its connection, and the server rolls it back; so does a
// Rollback while its statements have all succeeded (a sync point would commit them), whereas
// after a failure the sync point alone rolls it back and the connection is kept. A commit is
// not cancelled with its context; only one whose connection was lost (or that passed its
// deadline) before the answer came ends in doubt, and says so (OutcomeUnknownError).
class Transaction : public base::CallUnit {
 public:
  struct Step {
    std::string sql;
    Params params;
    Access access = Access::Write;
  };

  Transaction(Database& owner, std::shared_ptr<detail::Pool> pool,
              std::shared_ptr<detail::PipelineConnection> connection, gate::KeyedGate::Pass pass);
  ~Transaction() override;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Runs `steps` in order and returns each one's rows, or the first error; after an error the
  // transaction can only be rolled back.
  boost::asio::awaitable<base::Result<std::vector<Rows>>> Run(const base::CallContext& context,
                                                              std::vector<Step> steps);
  boost::asio::awaitable<base::Result<Rows>> Query(const base::CallContext& context,
                                                   std::string sql, Params params = {},
                                                   Access access = Access::Write);

  // Runs `steps` and commits; the rows of the steps, or an error when it did not commit.
  boost::asio::awaitable<base::Result<std::vector<Rows>>> Commit(const base::CallContext& context,
                                                                 std::vector<Step> steps = {});

  // Undoes whatever it did. Never fails: a connection that cannot say so is closed instead.
  boost::asio::awaitable<void> Rollback();

  bool Open() const { return connection_ != nullptr; }
  const Database& Owner() const { return owner_; }

 private:
  boost::asio::awaitable<base::Result<std::vector<Rows>>> send(const base::CallContext& context,
                                                               std::vector<Step> steps,
                                                               bool commit);
  void abandon();
  void release();
  // Takes the connection out of the transaction and gives up its row key's place; null when it
  // had ended already.
  std::shared_ptr<detail::PipelineConnection> detach();

  Database& owner_;  // compared by address only: the transaction may outlive it
  std::shared_ptr<detail::Pool> pool_;
  std::shared_ptr<detail::PipelineConnection> connection_;
  gate::KeyedGate::Pass pass_;  // its row key's place, held until it ends
  bool begun_ = false;
  bool failed_ = false;
};

}  // namespace quorrel::pg
