#pragma once

#include <atomic>
#include <memory>

#include "internal/domain/repositories/login_attempt_repository.hpp"
#include "internal/infrastructure/database/postgres/store.hpp"

namespace quorrel::postgres {

// Allowances in the table login_allowances, through the functions the schema creates for it.
// Every few takes also remove a few rows whose allowance is full again, so that the table holds
// about the keys that are actually limited.
class LoginAttemptRepository final : public repositories::LoginAttemptRepository {
 public:
  explicit LoginAttemptRepository(DatabaseHandle db) : db_(std::move(db)) {}

  boost::asio::awaitable<base::Result<std::chrono::milliseconds>> Take(
      base::CallContext context, std::vector<repositories::Allowance> allowances,
      std::chrono::seconds window) override;
  boost::asio::awaitable<base::Result<void>> GiveBack(
      base::CallContext context, std::vector<repositories::Allowance> allowances,
      std::chrono::seconds window) override;
  boost::asio::awaitable<base::Result<void>> Forget(base::CallContext context,
                                                    std::string key) override;

 private:
  DatabaseHandle db_;
  std::atomic<std::uint64_t> takes_{0};
};

std::shared_ptr<repositories::LoginAttemptRepository> NewLoginAttemptRepository(DatabaseHandle db);

}  // namespace quorrel::postgres
