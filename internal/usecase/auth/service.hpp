#pragma once

#include <cstdint>
#include <memory>

#include "internal/domain/entities/user.hpp"
#include "internal/domain/repositories/user_repository.hpp"
#include "internal/infrastructure/security/jwt/jwt.hpp"
#include "internal/infrastructure/security/password/password.hpp"
#include "internal/usecase/auth/requests.hpp"
#include "platform/base/awaitable.hpp"
#include "platform/base/call_context.hpp"
#include "platform/base/result.hpp"

namespace quorrel::auth {

// The account use cases. Domain errors come back as the constants themselves; other errors of
// the collaborators are passed up unchanged.
class AuthService {
 public:
  AuthService(std::shared_ptr<repositories::UserRepository> userRepo,
              std::shared_ptr<const security::PasswordService> passwordService,
              std::shared_ptr<const security::JWTService> jwtService);

  // ErrUnknownTimeZone for a zone the database does not know (checked first);
  // ErrUserAlreadyExists when the name or the e-mail is taken (the name is checked first).
  boost::asio::awaitable<base::Result<AuthResponse>> Register(base::CallContext context,
                                                              RegisterRequest request) const;
  // ErrInvalidCredentials for an unknown name or a wrong password, both after a password check
  // (so that the time taken tells nothing about the name), also when the password changed or the
  // account went while it was checked; ErrCredentialsUnchecked when the account could not be
  // read.
  boost::asio::awaitable<base::Result<AuthResponse>> Login(base::CallContext context,
                                                           LoginRequest request) const;
  // Checks the current password (ErrInvalidCredentials), stores the new one and refuses every
  // token issued before; the answer carries a fresh token. ErrUserNotFound when the account is
  // gone.
  boost::asio::awaitable<base::Result<AuthResponse>> ChangePassword(
      base::CallContext context, std::int64_t userID, ChangePasswordRequest request) const;
  // Checks the password (ErrInvalidCredentials), then removes the account with its counters and
  // entries. Returns the name the account had.
  boost::asio::awaitable<base::Result<std::string>> DeleteAccount(
      base::CallContext context, std::int64_t userID, DeleteAccountRequest request) const;
  boost::asio::awaitable<base::Result<entities::User>> GetCurrentUser(base::CallContext context,
                                                                      std::int64_t userID) const;
  // ErrUserNotFound for a user without a row.
  boost::asio::awaitable<base::Result<entities::UserSettings>> GetSettings(
      base::CallContext context, std::int64_t userID) const;
  // Stores the settings and returns them as stored: ErrUnknownTimeZone for a zone the database
  // does not know, and nothing changes.
  boost::asio::awaitable<base::Result<entities::UserSettings>> UpdateSettings(
      base::CallContext context, std::int64_t userID, entities::UserSettings settings) const;

 private:
  // ErrUnknownTimeZone unless the name can be a zone and the database knows it.
  boost::asio::awaitable<base::Result<void>> checkTimeZone(base::CallContext context,
                                                           std::string zone) const;
  // The user found by id with the password checked against it.
  boost::asio::awaitable<base::Result<entities::User>> checkedUser(base::CallContext context,
                                                                   std::int64_t userID,
                                                                   std::string password) const;

  std::shared_ptr<repositories::UserRepository> userRepo_;
  std::shared_ptr<const security::PasswordService> passwordService_;
  std::shared_ptr<const security::JWTService> jwtService_;
};

std::shared_ptr<AuthService> NewAuthService(
    std::shared_ptr<repositories::UserRepository> userRepo,
    std::shared_ptr<const security::PasswordService> passwordService,
    std::shared_ptr<const security::JWTService> jwtService);

}  // namespace quorrel::auth
