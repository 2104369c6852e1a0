#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "internal/domain/repositories/idempotency_repository.hpp"
#include "internal/infrastructure/database/postgres/store.hpp"

namespace quorrel::postgres {

// Keys in the table idempotency_keys, each request's work and its key in one transaction
// (pg::Transaction); the key's primary key lets only one request with it commit. A key's rows
// live for a day; expired ones are treated as absent, replaced when their key comes again, and
// removed in small batches through the index on their expiry, at most once a minute per
// process, apart from any request. A request still running with the key on another instance is
// not seen: this one then works too, and is undone when it cannot keep the key.
class IdempotencyRepository final : public repositories::IdempotencyRepository {
 public:
  explicit IdempotencyRepository(DatabaseHandle db) : db_(std::move(db)) {}

  boost::asio::awaitable<base::Result<Claim>> Take(base::CallContext context, std::int64_t userID,
                                                   std::string key,
                                                   std::string fingerprint) override;
  boost::asio::awaitable<base::Result<void>> Keep(base::CallContext context, Claim& claim,
                                                  std::int64_t userID, std::string key,
                                                  std::string fingerprint, Answer answer) override;
  boost::asio::awaitable<void> Release(Claim& claim) override;

 private:
  boost::asio::awaitable<void> maybeSweep();

  DatabaseHandle db_;
  std::atomic<std::int64_t> lastSweep_{0};
};

std::shared_ptr<repositories::IdempotencyRepository> NewIdempotencyRepository(DatabaseHandle db);

}  // namespace quorrel::postgres
