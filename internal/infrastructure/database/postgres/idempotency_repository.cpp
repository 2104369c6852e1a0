#include "internal/infrastructure/database/postgres/idempotency_repository.hpp"

#include <boost/asio/this_coro.hpp>
#include <utility>

#include "platform/base/background.hpp"

namespace quorrel::postgres {

namespace asio = boost::asio;
using base::Result;
using Outcome = repositories::IdempotencyRepository::Outcome;

namespace {

constexpr auto kSweepEvery = std::chrono::minutes(1);
constexpr int kSweepBatch = 1000;
constexpr int kSweepBatches = 20;

// The key's row, live or expired, read before any transaction: most keyed requests are new, and a
// repeat is answered from it without one. Two requests with one key that both find nothing both
// work, each in its transaction, but only one can keep the key (its primary key): the other's
// commit fails and its work is undone.
constexpr const char* kFind =
    "SELECT fingerprint, status_code, body, expires_at > CURRENT_TIMESTAMP FROM idempotency_keys "
    "WHERE user_id = $1 AND key = $2";

// An expired row makes way for the new one, in the same transaction.
constexpr const char* kForgetExpired =
    "DELETE FROM idempotency_keys WHERE user_id = $1 AND key = $2 AND "
    "expires_at <= CURRENT_TIMESTAMP";

constexpr const char* kKeep =
    "INSERT INTO idempotency_keys (user_id, key, fingerprint, status_code, body, expires_at) "
    "VALUES ($1, $2, $3, $4, $5, CURRENT_TIMESTAMP + INTERVAL '24 hours')";

constexpr const char* kSweep =
    "DELETE FROM idempotency_keys WHERE (user_id, key) IN (SELECT user_id, key FROM "
    "idempotency_keys WHERE expires_at <= CURRENT_TIMESTAMP ORDER BY expires_at LIMIT $1)";

pg::Transaction* transactionOf(repositories::IdempotencyRepository::Claim& claim) {
  return dynamic_cast<pg::Transaction*>(claim.work.get());
}

asio::awaitable<void> sweep(DatabaseHandle db) {
  for (int batch = 0; batch < kSweepBatches; ++batch) {
    pg::Params params{pg::Param(kSweepBatch)};
    auto removed = co_await db->Query(base::CallContext(), kSweep, std::move(params));
    if (!removed || removed->AffectedRows() < kSweepBatch) co_return;
  }
}

}  // namespace

asio::awaitable<Result<repositories::IdempotencyRepository::Claim>> IdempotencyRepository::Take(
    base::CallContext context, std::int64_t userID, std::string key, std::string fingerprint) {
  co_await maybeSweep();
  pg::Params params{pg::Param(userID), pg::Param(key)};
  auto rows = co_await db_->Query(context, kFind, params, pg::Access::Read);
  if (!rows) co_return rows.error();
  Claim claim;
  bool expired = false;
  if (rows->Count() > 0) {
    auto live = rows->Bool(0, 3);
    if (!live) co_return live.error();
    expired = !*live;
    if (*live && rows->Text(0, 0) != fingerprint) {
      claim.outcome = Outcome::DifferentRequest;
      co_return claim;
    }
    if (*live) {
      auto status = rows->Int64(0, 1);
      if (!status) co_return status.error();
      auto body = rows->String(0, 2);
      if (!body) co_return body.error();
      claim.outcome = Outcome::Replay;
      claim.answer = Answer{static_cast<int>(*status), std::move(*body)};
      co_return claim;
    }
  }
  // Only a few keyed writes of one user hold a connection at once, even while their rows are
  // locked.
  auto begun = co_await db_->Begin(context, "keyed writes of user " + std::to_string(userID));
  if (!begun) co_return begun.error();
  std::shared_ptr<pg::Transaction> transaction = std::move(*begun);
  if (expired) {
    auto forgotten = co_await transaction->Query(context, kForgetExpired, std::move(params));
    if (!forgotten) {
      co_await transaction->Rollback();
      co_return forgotten.error();
    }
  }
  claim.work = std::move(transaction);
  co_return claim;
}

asio::awaitable<Result<void>> IdempotencyRepository::Keep(base::CallContext context, Claim& claim,
                                                          std::int64_t userID, std::string key,
                                                          std::string fingerprint, Answer answer) {
  pg::Transaction* transaction = transactionOf(claim);
  if (transaction == nullptr) co_return base::Error::New("the claim has no transaction");
  std::vector<pg::Transaction::Step> steps;
  steps.push_back(pg::Transaction::Step{
      kKeep,
      pg::Params{pg::Param(userID), pg::Param(std::move(key)), pg::Param(std::move(fingerprint)),
                 pg::Param(std::int64_t{answer.status}), pg::Param(std::move(answer.body))}});
  auto committed = co_await transaction->Commit(context, std::move(steps));
  claim.work.reset();
  if (!committed) co_return committed.error();
  co_return Result<void>();
}

asio::awaitable<void> IdempotencyRepository::Release(Claim& claim) {
  if (pg::Transaction* transaction = transactionOf(claim)) co_await transaction->Rollback();
  claim.work.reset();
}

asio::awaitable<void> IdempotencyRepository::maybeSweep() {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t last = lastSweep_.load(std::memory_order_relaxed);
  if (last != 0 && now - last < std::chrono::seconds(kSweepEvery).count()) co_return;
  if (!lastSweep_.compare_exchange_strong(last, now, std::memory_order_relaxed)) co_return;
  // On the calling request's thread, but not part of the request: nobody waits for it.
  base::BackgroundTask task;
  task.name = "idempotency key sweep";
  task.run = [db = db_]() { return sweep(db); };
  base::SpawnBackground(co_await asio::this_coro::executor, std::move(task));
}

std::shared_ptr<repositories::IdempotencyRepository> NewIdempotencyRepository(DatabaseHandle db) {
  return std::make_shared<IdempotencyRepository>(std::move(db));
}

}  // namespace quorrel::postgres
