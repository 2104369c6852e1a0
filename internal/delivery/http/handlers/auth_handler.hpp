#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "internal/usecase/auth/service.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::handlers {

// The account endpoints under /api/v1/auth.
class AuthHandler {
 public:
  explicit AuthHandler(std::shared_ptr<const auth::AuthService> authService);

  boost::asio::awaitable<void> Register(web::RequestContext& ctx) const;
  boost::asio::awaitable<void> Login(web::RequestContext& ctx) const;
  // Behind the authentication middleware, which stores "user_id".
  boost::asio::awaitable<void> GetMe(web::RequestContext& ctx) const;

 private:
  std::shared_ptr<const auth::AuthService> authService;
};

std::shared_ptr<AuthHandler> NewAuthHandler(std::shared_ptr<const auth::AuthService> authService);

}  // namespace quorrel::handlers
