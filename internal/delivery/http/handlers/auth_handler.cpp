/*
 * Translates HTTP requests into auth service calls and the results into JSON replies. Register and
 * Login bind the body first, answering 400 with the binder's message, then pass the client address
 * along as the context's origin. Login also consults the limiter before the service and reports
 * wrong credentials to it afterwards. GetMe takes its user from the context's "user_id", which has
 * to be set before it runs.
 */
#include "internal/delivery/http/handlers/auth_handler.hpp"

#include "internal/delivery/http/handlers/render.hpp"
#include "internal/domain/entities/errors.hpp"
#include "platform/json/bind.hpp"

namespace quorrel::handlers {

// `loginLimiter` may be null, which turns throttling off; `authService` is dereferenced unchecked,
// so it must be set.
AuthHandler::AuthHandler(std::shared_ptr<const auth::AuthService> authService,
                         std::shared_ptr<LoginLimiter> loginLimiter)
    : authService_(std::move(authService)), loginLimiter_(std::move(loginLimiter)) {}

boost::asio::awaitable<void> AuthHandler::Register(web::RequestContext& ctx) const {
  auth::RegisterRequest request;
  if (auto bound = json::Bind(std::string_view(ctx.Req().body), request); !bound) {
    ctx.JSONError(400, bound.error().Message());
    co_return;
  }
  auto context = ctx.Context().WithOrigin(std::string(ctx.ClientIP()));
  auto registered = co_await authService_->Register(context, std::move(request));
  if (registered) {
    RenderJSON(ctx, 201, *registered);
  } else if (registered.error() == entities::ErrUserAlreadyExists) {
    ctx.JSONError(409, "Username or email already exists");
  } else {
    ctx.JSONError(500, "Failed to create user");
  }
}

boost::asio::awaitable<void> AuthHandler::Login(web::RequestContext& ctx) const {
  auth::LoginRequest request;
  if (auto bound = json::Bind(std::string_view(ctx.Req().body), request); !bound) {
    ctx.JSONError(400, bound.error().Message());
    co_return;
  }
  const std::string address(ctx.ClientIP());
  if (loginLimiter_) {
    // Asking before the service means a refused attempt reaches no credential check and records no
    // further failure. A wait count of 30 is sent as "Retry-After: 30" with status 429.
    if (const auto wait = loginLimiter_->RetryAfter(request.Username, address); wait.count() > 0) {
      ctx.Writer().Header().Set("Retry-After", std::to_string(wait.count()));
      ctx.JSONError(429, "Too many login attempts");
      co_return;
    }
  }
  // Copied because `request` is moved into the service call, while RecordFailure needs the name
  // afterwards.
  const std::string username = request.Username;
  auto loggedIn =
      co_await authService_->Login(ctx.Context().WithOrigin(address), std::move(request));
  // Other service errors end in a 500 and do not count against the client.
  if (!loggedIn && loggedIn.error() == entities::ErrInvalidCredentials && loginLimiter_) {
    loginLimiter_->RecordFailure(username, address);
  }
  if (loggedIn) {
    RenderJSON(ctx, 200, *loggedIn);
  } else if (loggedIn.error() == entities::ErrInvalidCredentials) {
    ctx.JSONError(401, "Invalid credentials");
  } else {
    ctx.JSONError(500, "Authentication failed");
  }
}

boost::asio::awaitable<void> AuthHandler::GetMe(web::RequestContext& ctx) const {
  auto user = co_await authService_->GetCurrentUser(ctx.Context(), ctx.GetInt("user_id"));
  if (user) {
    RenderJSON(ctx, 200, *user);
  } else {
    ctx.JSONError(500, "Failed to get user");
  }
}

std::shared_ptr<AuthHandler> NewAuthHandler(std::shared_ptr<const auth::AuthService> authService,
                                            std::shared_ptr<LoginLimiter> loginLimiter) {
  return std::make_shared<AuthHandler>(std::move(authService), std::move(loginLimiter));
}

}  // namespace quorrel::handlers
