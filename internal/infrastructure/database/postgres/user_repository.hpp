/*
 * Keeps accounts in PostgreSQL behind the domain's repository interface, with coroutines that
 * await one statement each and return failures as Result values. The object holds nothing but its
 * database handle, so no call depends on an earlier one having filled a cache. Callers obtain it
 * through NewUserRepository and see the interface only. CheckFits is the one operation that
 * answers without the database.
 */
#pragma once

#include <memory>

#include "internal/domain/repositories/user_repository.hpp"
#include "internal/infrastructure/database/postgres/store.hpp"

namespace quorrel::postgres {

// Accounts in the table users. Every statement takes its values as parameters.
class UserRepository final : public repositories::UserRepository {
 public:
  explicit UserRepository(DatabaseHandle db) : db_(std::move(db)) {}

  // Fills in ID, CreatedAt and UpdatedAt of `user` on success and leaves it untouched on failure;
  // ErrUserAlreadyExists when the user name or the e-mail is taken. `user` must outlive the
  // awaited call.
  boost::asio::awaitable<base::Result<void>> Create(base::CallContext context,
                                                    entities::User& user) override;
  // Checks the widths of the columns username, email and password.
  base::Result<void> CheckFits(const entities::User& user) const override;
  // Removes the user (and, through the schema, their counters); ErrUserNotFound for no row.
  boost::asio::awaitable<base::Result<void>> Delete(base::CallContext context,
                                                    std::int64_t id) override;
  boost::asio::awaitable<base::Result<entities::User>> FindByEmail(base::CallContext context,
                                                                   std::string email) override;
  boost::asio::awaitable<base::Result<entities::User>> FindByID(base::CallContext context,
                                                                std::int64_t id) override;
  boost::asio::awaitable<base::Result<entities::User>> FindByUsername(
      base::CallContext context, std::string username) override;
  // Stores Username, Email and Password of user ID and marks it updated; ErrUserNotFound for
  // no row.
  boost::asio::awaitable<base::Result<void>> Update(base::CallContext context,
                                                    entities::User user) override;
  boost::asio::awaitable<base::Result<bool>> IsKnownTimeZone(base::CallContext context,
                                                             std::string zone) override;
  // A user who has no zone stored gets the default one; ErrUserNotFound for no row.
  boost::asio::awaitable<base::Result<entities::UserSettings>> GetSettings(
      base::CallContext context, std::int64_t userID) override;
  // Checks and stores in one statement: ErrUnknownTimeZone takes precedence over ErrUserNotFound,
  // and either leaves the row as it was.
  boost::asio::awaitable<base::Result<void>> SetTimeZone(base::CallContext context,
                                                         std::int64_t userID,
                                                         std::string zone) override;
  // Replaces the hash and the token limit together. The hash is stored as passed, so hashing is
  // the caller's part.
  boost::asio::awaitable<base::Result<void>> UpdatePassword(base::CallContext context,
                                                            std::int64_t id, std::string hash,
                                                            std::int64_t tokensValidFrom) override;
  // Gives 0 when the column is NULL.
  boost::asio::awaitable<base::Result<std::int64_t>> FindTokensValidFrom(base::CallContext context,
                                                                         std::int64_t id) override;

 private:
  // Shared by the FindBy methods: `sql` is the full statement and `param` its $1; ErrUserNotFound
  // for no row.
  boost::asio::awaitable<base::Result<entities::User>> findOne(base::CallContext context,
                                                               std::string sql, pg::Param param);
  DatabaseHandle db_;
};

std::shared_ptr<repositories::UserRepository> NewUserRepository(DatabaseHandle db);

}  // namespace quorrel::postgres
