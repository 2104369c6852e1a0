#pragma once

#include <memory>

#include "internal/delivery/http/handlers/login_limiter.hpp"
#include "internal/usecase/auth/service.hpp"
#include "platform/base/awaitable.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::handlers {

// The account endpoints under /api/v1/auth. With a limiter, a login refused by it answers 429
// {"error":"Too many login attempts"} with Retry-After, before any look-up. Password work is
// queued by client address, so that one client's many logins take turns with everyone else's.
class AuthHandler {
 public:
  explicit AuthHandler(std::shared_ptr<const auth::AuthService> authService,
                       std::shared_ptr<LoginLimiter> loginLimiter = nullptr);

  boost::asio::awaitable<void> Register(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> Login(web::RequestContext& ctx) const;
  // Behind the authentication middleware, which stores "user_id".
  boost::asio::awaitable<void> GetMe(web::RequestContext& ctx) const;
  // The caller's settings, {"time_zone":...}; behind the authentication middleware too.
  boost::asio::awaitable<void> GetSettings(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> UpdateSettings(web::RequestContext& ctx) const;

 private:
  std::shared_ptr<const auth::AuthService> authService_;
  std::shared_ptr<LoginLimiter> loginLimiter_;
};

std::shared_ptr<AuthHandler> NewAuthHandler(std::shared_ptr<const auth::AuthService> authService,
                                            std::shared_ptr<LoginLimiter> loginLimiter = nullptr);

}  // namespace quorrel::handlers
