/*
 * Runs sign-up, login, password change, account deletion and settings as coroutines over a user
 * store, a password service and a token service. Register makes its look-ups before it pays for a
 * hash, and ChangePassword and DeleteAccount both pass through checkedUser before they touch the
 * account. A password change also stores the moment from which tokens count, and Login reads that
 * moment again before it issues a token. Users in an answer have their password hash cleared
 * first.
 */
#include "internal/usecase/auth/service.hpp"

#include <chrono>

#include "internal/domain/entities/errors.hpp"

namespace quorrel::auth {

using base::Result;
using entities::User;

// The three pointers are used without a null test, so each must be set. The methods are coroutines
// that reach them through this after a suspension, so the service must outlive its running calls.
AuthService::AuthService(std::shared_ptr<repositories::UserRepository> userRepo,
                         std::shared_ptr<const security::PasswordService> passwordService,
                         std::shared_ptr<const security::JWTService> jwtService)
    : userRepo_(std::move(userRepo)),
      passwordService_(std::move(passwordService)),
      jwtService_(std::move(jwtService)) {}

namespace {

// A look-up that must come back empty: found is a conflict, not-found goes on, anything else is
// the look-up's own failure.
Result<void> expectNoUser(const Result<User>& found) {
  if (found) return entities::ErrUserAlreadyExists;
  if (found.error() == entities::ErrUserNotFound) return {};
  return found.error();
}

}  // namespace

boost::asio::awaitable<Result<AuthResponse>> AuthService::Register(base::CallContext context,
                                                                   RegisterRequest request) const {
  User user;
  user.Username = std::move(request.Username);
  user.Email = std::move(request.Email);
  if (request.TimeZone) {
    // The check gets its own copy of the zone, so the request's string is still whole when it is
    // moved into the user below.
    if (auto known = co_await checkTimeZone(context, *request.TimeZone); !known) {
      co_return known.error();
    }
    user.TimeZone = std::move(*request.TimeZone);
  }
  auto byName = co_await userRepo_->FindByUsername(context, user.Username);
  if (auto free = expectNoUser(byName); !free) co_return free.error();
  // A value the store would refuse fails here as it would there, before the hash is paid for.
  // An e-mail too long to be stored cannot belong to anyone, so its look-up is not needed.
  if (auto fits = userRepo_->CheckFits(user); !fits) co_return fits.error();
  auto byEmail = co_await userRepo_->FindByEmail(context, user.Email);
  if (auto free = expectNoUser(byEmail); !free) co_return free.error();
  auto hash = co_await passwordService_->HashPassword(std::move(request.Password),
                                                      std::string(context.Origin()));
  if (!hash) co_return hash.error();
  user.Password = std::move(*hash);
  // The look-ups above reserve nothing, so another registration may take the name in the meantime,
  // and Create's error is then the answer. The token below needs the user's ID, which is not set
  // here: Create must fill it in.
  auto created = co_await userRepo_->Create(context, user);
  if (!created) co_return created.error();
  auto token = jwtService_->GenerateToken(user.ID, user.Username);
  if (!token) co_return token.error();
  // The user still holds the hash stored above, which must not leave with the answer.
  user.ClearPassword();
  co_return AuthResponse{std::move(*token), std::move(user)};
}

boost::asio::awaitable<Result<AuthResponse>> AuthService::Login(base::CallContext context,
                                                                LoginRequest request) const {
  auto found = co_await userRepo_->FindByUsername(context, request.Username);
  if (!found && found.error() != entities::ErrUserNotFound) {
    co_return entities::ErrCredentialsUnchecked;
  }
  // An unknown name is checked against no hash, which costs what a real check costs.
  User user = found ? std::move(*found) : User();
  std::string hash = std::move(user.Password);
  bool matches = co_await passwordService_->CheckPasswordHash(
      std::move(request.Password), std::move(hash), std::string(context.Origin()));
  // Waits until the check has run, so an unknown name and a wrong password leave by the same line.
  // It also stops an unknown name before the ID of the blank user could be looked up.
  if (!found || !matches) co_return entities::ErrInvalidCredentials;
  // The password may have changed (or the account gone) while it was checked: the old one then
  // opens nothing, and a token issued now would outlive the change.
  auto validFrom = co_await userRepo_->FindTokensValidFrom(context, user.ID);
  if (!validFrom && validFrom.error() != entities::ErrUserNotFound) {
    co_return entities::ErrCredentialsUnchecked;
  }
  // A missing value here means the account is gone, since other errors have returned above. If the
  // hash was read with a moment of 100 and a password change stored 161 during the check, the
  // login is refused.
  if (!validFrom || *validFrom != user.TokensValidFrom) co_return entities::ErrInvalidCredentials;
  // The account's moment goes along because, just after a password change, it can lie up to a
  // second ahead of the clock, and CachedTokenCheck refuses a token whose "iat" is below it.
  auto token = jwtService_->GenerateToken(user.ID, user.Username, user.TokensValidFrom);
  if (!token) co_return token.error();
  user.ClearPassword();
  co_return AuthResponse{std::move(*token), std::move(user)};
}

boost::asio::awaitable<Result<User>> AuthService::checkedUser(base::CallContext context,
                                                              std::int64_t userID,
                                                              std::string password) const {
  auto found = co_await userRepo_->FindByID(context, userID);
  if (!found) co_return found.error();
  // The hash is moved out of the record, so callers get a user whose Password must not be used.
  std::string hash = std::move(found->Password);
  bool matches = co_await passwordService_->CheckPasswordHash(std::move(password), std::move(hash),
                                                              std::string(context.Origin()));
  if (!matches) co_return entities::ErrInvalidCredentials;
  co_return std::move(*found);
}

boost::asio::awaitable<Result<AuthResponse>> AuthService::ChangePassword(
    base::CallContext context, std::int64_t userID, ChangePasswordRequest request) const {
  auto checked = co_await checkedUser(context, userID, std::move(request.CurrentPassword));
  if (!checked) co_return checked.error();
  User user = std::move(*checked);
  auto hash = co_await passwordService_->HashPassword(std::move(request.NewPassword),
                                                      std::string(context.Origin()));
  if (!hash) co_return hash.error();
  // Tokens carry whole seconds: every token issued so far has an earlier "iat" than the next
  // second, from which the new one is issued.
  const std::int64_t validFrom =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() +
      1;
  // The hash and the moment go to the store in one call. A change at 1000.4 seconds gives a moment
  // of 1001: a token with "iat" 1000 falls below it, and one with 1001 passes.
  auto stored = co_await userRepo_->UpdatePassword(context, user.ID, std::move(*hash), validFrom);
  if (!stored) co_return stored.error();
  auto token = jwtService_->GenerateToken(user.ID, user.Username, validFrom);
  if (!token) co_return token.error();
  // The answer shows the account as stored now.
  auto fresh = co_await userRepo_->FindByID(context, user.ID);
  // The new password is already stored, so a failed read does not fail the call; the answer then
  // shows the record read before the change.
  if (fresh) user = std::move(*fresh);
  user.ClearPassword();
  co_return AuthResponse{std::move(*token), std::move(user)};
}

boost::asio::awaitable<Result<std::string>> AuthService::DeleteAccount(
    base::CallContext context, std::int64_t userID, DeleteAccountRequest request) const {
  auto checked = co_await checkedUser(context, userID, std::move(request.Password));
  if (!checked) co_return checked.error();
  auto deleted = co_await userRepo_->Delete(context, checked->ID);
  if (!deleted) co_return deleted.error();
  // Only the password was moved out of the record, so the name is still there after the deletion.
  co_return std::move(checked->Username);
}

boost::asio::awaitable<Result<User>> AuthService::GetCurrentUser(base::CallContext context,
                                                                 std::int64_t userID) const {
  auto found = co_await userRepo_->FindByID(context, userID);
  if (!found) co_return found.error();
  found->ClearPassword();
  co_return std::move(*found);
}

boost::asio::awaitable<Result<void>> AuthService::checkTimeZone(base::CallContext context,
                                                                std::string zone) const {
  // The form of the name is tested first, which spares the store a query for text that cannot be a
  // zone.
  if (auto named = entities::CheckTimeZoneName(zone); !named) co_return named.error();
  auto known = co_await userRepo_->IsKnownTimeZone(context, std::move(zone));
  if (!known) co_return known.error();
  if (!*known) co_return entities::ErrUnknownTimeZone;
  co_return Result<void>();
}

boost::asio::awaitable<Result<entities::UserSettings>> AuthService::GetSettings(
    base::CallContext context, std::int64_t userID) const {
  co_return co_await userRepo_->GetSettings(context, userID);
}

boost::asio::awaitable<Result<entities::UserSettings>> AuthService::UpdateSettings(
    base::CallContext context, std::int64_t userID, entities::UserSettings settings) const {
  // Only the form is tested here, without the IsKnownTimeZone query Register makes; an unknown
  // zone has to come back as an error of SetTimeZone.
  if (auto named = entities::CheckTimeZoneName(settings.TimeZone); !named) {
    co_return named.error();
  }
  auto stored = co_await userRepo_->SetTimeZone(context, userID, settings.TimeZone);
  if (!stored) co_return stored.error();
  co_return settings;
}

std::shared_ptr<AuthService> NewAuthService(
    std::shared_ptr<repositories::UserRepository> userRepo,
    std::shared_ptr<const security::PasswordService> passwordService,
    std::shared_ptr<const security::JWTService> jwtService) {
  return std::make_shared<AuthService>(std::move(userRepo), std::move(passwordService),
                                       std::move(jwtService));
}

}  // namespace quorrel::auth
