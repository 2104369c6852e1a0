#pragma once

#include <cstdint>
#include <string>

#include "internal/domain/entities/user.hpp"
#include "platform/base/awaitable.hpp"
#include "platform/base/call_context.hpp"
#include "platform/base/result.hpp"

namespace quorrel::repositories {

// Storage of accounts. The look-ups fail with entities::ErrUserNotFound, returned as the constant
// itself; a name or e-mail holding a NUL character fails with entities::ErrTextHasNul; every
// other failure is the database's error, unchanged. Arguments are taken by value
// so that they outlive the caller's temporaries across suspension; a record passed by reference
// is completed in place and must live until the operation has finished.
class UserRepository {
 public:
  virtual ~UserRepository() = default;

  // Stores Username, Email, Password (already hashed) and TimeZone (none when empty); fills ID,
  // CreatedAt and UpdatedAt. A taken user name or e-mail fails with entities::ErrUserAlreadyExists,
  // also when another registration took it after the caller looked. The zone is the caller's to
  // check (IsKnownTimeZone).
  virtual boost::asio::awaitable<base::Result<void>> Create(base::CallContext context,
                                                            entities::User& user) = 0;
  // Fails, with the code of the error Create would give, when a field of `user` is longer than
  // storage holds, so that a caller can refuse before costly work such as hashing the password.
  virtual base::Result<void> CheckFits(const entities::User& user) const = 0;
  virtual boost::asio::awaitable<base::Result<void>> Delete(base::CallContext context,
                                                            std::int64_t id) = 0;
  // Exact, case-sensitive match; the user's Password holds the stored hash.
  virtual boost::asio::awaitable<base::Result<entities::User>> FindByEmail(
      base::CallContext context, std::string email) = 0;
  virtual boost::asio::awaitable<base::Result<entities::User>> FindByID(base::CallContext context,
                                                                        std::int64_t id) = 0;
  // Exact, case-sensitive match.
  virtual boost::asio::awaitable<base::Result<entities::User>> FindByUsername(
      base::CallContext context, std::string username) = 0;
  virtual boost::asio::awaitable<base::Result<void>> Update(base::CallContext context,
                                                            entities::User user) = 0;

  // Whether the database's zone data has a zone of that name (see entities::CheckTimeZoneName
  // for what the name may hold).
  virtual boost::asio::awaitable<base::Result<bool>> IsKnownTimeZone(base::CallContext context,
                                                                     std::string zone) = 0;
  // The user's settings, the default zone standing in for none; ErrUserNotFound for no user.
  virtual boost::asio::awaitable<base::Result<entities::UserSettings>> GetSettings(
      base::CallContext context, std::int64_t userID) = 0;
  // Stores the zone if the database knows it: ErrUnknownTimeZone if not, ErrUserNotFound for no
  // user; nothing changes on either. Entries already stored keep their dates.
  virtual boost::asio::awaitable<base::Result<void>> SetTimeZone(base::CallContext context,
                                                                 std::int64_t userID,
                                                                 std::string zone) = 0;
  // Replaces the password hash and refuses the user's tokens issued before `tokensValidFrom`
  // (a Unix second).
  virtual boost::asio::awaitable<base::Result<void>> UpdatePassword(
      base::CallContext context, std::int64_t id, std::string hash,
      std::int64_t tokensValidFrom) = 0;
  // The user's TokensValidFrom alone (0 when never set).
  virtual boost::asio::awaitable<base::Result<std::int64_t>> FindTokensValidFrom(
      base::CallContext context, std::int64_t id) = 0;
};

}  // namespace quorrel::repositories
