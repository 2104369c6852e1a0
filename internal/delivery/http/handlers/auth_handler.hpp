#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "internal/usecase/auth/login_limiter.hpp"
#include "internal/usecase/auth/service.hpp"
#include "platform/base/awaitable.hpp"
#include "platform/gate/keyed_quota.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::handlers {

// What guards the password work of the account endpoints; either part may be absent.
struct AccountGuards {
  // Failed logins per name and address: a login or password check refused by it answers 429
  // {"error":"Too many login attempts"} with Retry-After, before any look-up.
  std::shared_ptr<const auth::LoginLimiter> limiter;
  // Password work of one client address waiting or running at once (registrations included):
  // beyond it the same 429, with Retry-After 1.
  std::shared_ptr<gate::KeyedQuota> passwordWork;
};

// The account endpoints under /api/v1/auth. Password work is queued by client address, so that
// one client's many logins take turns with everyone else's.
class AuthHandler {
 public:
  explicit AuthHandler(std::shared_ptr<const auth::AuthService> authService,
                       AccountGuards guards = {});

  boost::asio::awaitable<void> Register(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> Login(web::RequestContext& ctx) const;
  // Behind the authentication middleware, which stores "user_id" and "username".
  boost::asio::awaitable<void> GetMe(web::RequestContext& ctx) const;
  // The caller's settings, {"time_zone":...}; behind the authentication middleware too.
  boost::asio::awaitable<void> GetSettings(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> UpdateSettings(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> ChangePassword(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> DeleteAccount(web::RequestContext& ctx) const;

 private:
  struct Admission;
  // Admits a password check under `name` from the request's address, or answers 429 (or, when
  // the allowance cannot be read, `unreadable`) and returns nothing.
  boost::asio::awaitable<std::optional<Admission>> admit(web::RequestContext& ctx,
                                                         std::string name) const;
  // Ends an admitted attempt: it stays counted only when `counted`.
  boost::asio::awaitable<void> settle(Admission& admission, bool counted) const;
  // Takes a place in the password work of `address` into `work` when that work is bounded;
  // false, with the refusal answered, when the address has no place left.
  bool enterPasswordWork(web::RequestContext& ctx, std::string_view address,
                         std::optional<gate::KeyedQuota::Pass>& work) const;

  std::shared_ptr<const auth::AuthService> authService_;
  AccountGuards guards_;
};

std::shared_ptr<AuthHandler> NewAuthHandler(std::shared_ptr<const auth::AuthService> authService,
                                            AccountGuards guards = {});

}  // namespace quorrel::handlers
