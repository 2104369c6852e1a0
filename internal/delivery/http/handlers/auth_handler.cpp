#include "internal/delivery/http/handlers/auth_handler.hpp"

#include "internal/delivery/http/handlers/params.hpp"
#include "internal/delivery/http/handlers/render.hpp"
#include "internal/domain/entities/errors.hpp"
#include "platform/json/bind.hpp"
#include "platform/json/decoder.hpp"
#include "platform/json/value.hpp"

namespace quorrel::handlers {
namespace {

constexpr std::string_view kUnknownTimeZone = "Unknown time zone";

// The "time_zone" member of a decoded body: nothing when it is absent or null, an error when it
// is not text.
base::Result<std::optional<std::string>> timeZoneMember(const json::Value& body) {
  TextMember zone = FindTextMember(body, "time_zone");
  if (!zone.ok) return entities::ErrUnknownTimeZone;
  return std::move(zone.text);
}

}  // namespace

AuthHandler::AuthHandler(std::shared_ptr<const auth::AuthService> authService,
                         std::shared_ptr<LoginLimiter> loginLimiter)
    : authService_(std::move(authService)), loginLimiter_(std::move(loginLimiter)) {}

boost::asio::awaitable<void> AuthHandler::Register(web::RequestContext& ctx) const {
  auth::RegisterRequest request;
  if (auto bound = json::Bind(std::string_view(ctx.Req().body), request); !bound) {
    ctx.JSONError(400, bound.error().Message());
    co_return;
  }
  // The body bound, so it decodes.
  auto decoded = json::Decode(ctx.Req().body);
  auto zone = timeZoneMember(decoded ? *decoded : json::Value());
  if (!zone) {
    ctx.JSONError(400, kUnknownTimeZone);
    co_return;
  }
  request.TimeZone = std::move(*zone);
  auto context = ctx.Context().WithOrigin(std::string(ctx.LimitingAddress()));
  auto registered = co_await authService_->Register(context, std::move(request));
  if (registered) {
    RenderJSON(ctx, 201, *registered);
  } else if (registered.error() == entities::ErrUnknownTimeZone) {
    ctx.JSONError(400, kUnknownTimeZone);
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
  const std::string address(ctx.LimitingAddress());
  if (loginLimiter_) {
    if (const auto wait = loginLimiter_->RetryAfter(request.Username, address); wait.count() > 0) {
      ctx.Writer().Header().Set("Retry-After", std::to_string(wait.count()));
      ctx.JSONError(429, "Too many login attempts");
      co_return;
    }
  }
  const std::string username = request.Username;
  auto loggedIn =
      co_await authService_->Login(ctx.Context().WithOrigin(address), std::move(request));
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

boost::asio::awaitable<void> AuthHandler::GetSettings(web::RequestContext& ctx) const {
  auto settings = co_await authService_->GetSettings(ctx.Context(), ctx.GetInt("user_id"));
  // As for GetMe, an account that no longer exists is a 500.
  if (settings) {
    RenderJSON(ctx, 200, *settings);
  } else {
    ctx.JSONError(500, "Failed to get settings");
  }
}

boost::asio::awaitable<void> AuthHandler::UpdateSettings(web::RequestContext& ctx) const {
  auto body = json::Decode(ctx.Req().body);
  if (!body) {
    ctx.JSONError(400, body.error().Message());
    co_return;
  }
  auto zone = timeZoneMember(*body);
  if (!zone || !*zone) {
    ctx.JSONError(400, kUnknownTimeZone);
    co_return;
  }
  entities::UserSettings settings;
  settings.TimeZone = std::move(**zone);
  auto stored =
      co_await authService_->UpdateSettings(ctx.Context(), ctx.GetInt("user_id"), settings);
  if (stored) {
    RenderJSON(ctx, 200, *stored);
  } else if (stored.error() == entities::ErrUnknownTimeZone) {
    ctx.JSONError(400, kUnknownTimeZone);
  } else {
    ctx.JSONError(500, "Failed to update settings");
  }
}

std::shared_ptr<AuthHandler> NewAuthHandler(std::shared_ptr<const auth::AuthService> authService,
                                            std::shared_ptr<LoginLimiter> loginLimiter) {
  return std::make_shared<AuthHandler>(std::move(authService), std::move(loginLimiter));
}

}  // namespace quorrel::handlers
