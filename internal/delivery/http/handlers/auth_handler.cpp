/*
 * Turns account requests into calls on the auth service and the results into JSON answers. Login,
 * password change and account deletion check a password, so they run admit, the service call and
 * settle in that order: admit takes a place in the address's password work and then one attempt,
 * and settle frees the place and gives the attempt back unless the credentials were wrong.
 * Registration takes only the place; the caller and settings endpoints take neither. What belongs
 * to one request lives in coroutine locals, so requests share just the service and the two guards.
 */
#include "internal/delivery/http/handlers/auth_handler.hpp"

#include <algorithm>
#include <optional>

#include "internal/delivery/http/handlers/params.hpp"
#include "internal/delivery/http/handlers/render.hpp"
#include "internal/delivery/http/middleware/auth/identity.hpp"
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

constexpr std::string_view kTooManyAttempts = "Too many login attempts";

void refuseAttempt(web::RequestContext& ctx, std::chrono::seconds wait) {
  // The header is never below 1, as a wait of 0 would invite the client to repeat at once.
  ctx.Writer().Header().Set("Retry-After", std::to_string(std::max<std::int64_t>(wait.count(), 1)));
  ctx.JSONError(429, kTooManyAttempts);
}

}  // namespace

// A password check let through: the place it holds in the address's password work, and the
// attempt it took from the allowances.
struct AuthHandler::Admission {
  // Empty also when no bound on password work is configured; resetting it gives the place back.
  std::optional<gate::KeyedQuota::Pass> work;
  // Kept with the address because GiveBack must name the same pair that Take charged.
  std::string name;
  std::string address;
  // Set only after a successful Take, so settle does not give back an attempt that was never
  // charged.
  bool taken = false;
  // Set when the allowance could not be read; nothing is admitted then.
  std::optional<base::Error> failure;
};

AuthHandler::AuthHandler(std::shared_ptr<const auth::AuthService> authService, AccountGuards guards)
    : authService_(std::move(authService)), guards_(std::move(guards)) {}

boost::asio::awaitable<std::optional<AuthHandler::Admission>> AuthHandler::admit(
    web::RequestContext& ctx, std::string name) const {
  Admission admission;
  admission.name = std::move(name);
  admission.address = std::string(ctx.LimitingAddress());
  // The bound on the address's work first: it costs no statement, so a flood beyond it costs
  // the database nothing either.
  if (!enterPasswordWork(ctx, admission.address, admission.work)) co_return std::nullopt;
  if (guards_.limiter) {
    // The attempt is charged here, before the password is checked, so checks still running already
    // weigh on the allowance.
    auto wait = co_await guards_.limiter->Take(ctx.Context(), admission.name, admission.address);
    if (!wait) {
      // Callers answer a failure without calling settle, so the place has to be freed here;
      // `taken` stays false and nothing is given back.
      admission.work.reset();
      admission.failure = wait.error();
      co_return admission;
    }
    // On a refusal the place in the password work goes with the local admission, again without
    // settle.
    if (wait->count() > 0) {
      refuseAttempt(ctx, *wait);
      co_return std::nullopt;
    }
    admission.taken = true;
  }
  co_return admission;
}

bool AuthHandler::enterPasswordWork(web::RequestContext& ctx, std::string_view address,
                                    std::optional<gate::KeyedQuota::Pass>& work) const {
  // With no bound configured the work goes on and `work` stays empty, which settle and Register
  // can still reset.
  if (!guards_.passwordWork) return true;
  work = guards_.passwordWork->TryEnter(address);
  if (work) return true;
  refuseAttempt(ctx, std::chrono::seconds(1));
  return false;
}

boost::asio::awaitable<void> AuthHandler::settle(Admission& admission, bool counted) const {
  // Freed before the wait on the limiter below, so the place is not held while the attempt is
  // given back.
  admission.work.reset();
  // `taken` implies that a limiter exists, so the pointer needs no test here. The flag is cleared
  // before the await, which makes a second settle do nothing, and the result of GiveBack is
  // dropped because the password check alone decides the answer.
  if (admission.taken && !counted) {
    admission.taken = false;
    (void)co_await guards_.limiter->GiveBack(admission.name, admission.address);
  }
}

boost::asio::awaitable<void> AuthHandler::Register(web::RequestContext& ctx) const {
  auth::RegisterRequest request;
  if (!BindBody(ctx, request, kUnknownTimeZone)) co_return;
  // Registrations take places in the address's password work, but no login attempts.
  std::optional<gate::KeyedQuota::Pass> work;
  if (!enterPasswordWork(ctx, ctx.LimitingAddress(), work)) co_return;
  auto context = ctx.Context().WithOrigin(std::string(ctx.LimitingAddress()));
  auto registered = co_await authService_->Register(context, std::move(request));
  // The password work ends with the service call, so the place is not held while the answer is
  // rendered.
  work.reset();
  if (registered) {
    RenderJSON(ctx, 201, *registered);
  } else if (registered.error() == entities::ErrUnknownTimeZone) {
    ctx.JSONError(400, kUnknownTimeZone);
  } else if (registered.error() == entities::ErrUserAlreadyExists) {
    ctx.JSONError(409, "Username or email already exists");
  } else if (registered.error() == entities::ErrTextHasNul) {
    ctx.JSONError(400, registered.error().Message());
  } else {
    RenderInternalError(ctx, "Failed to create user", registered.error());
  }
}

boost::asio::awaitable<void> AuthHandler::Login(web::RequestContext& ctx) const {
  auth::LoginRequest request;
  if (!BindBody(ctx, request)) co_return;
  // The name is copied rather than moved, since the service call below still needs it in the
  // request.
  auto admission = co_await admit(ctx, request.Username);
  if (!admission) co_return;
  if (admission->failure) {
    // As a login answers when the account cannot be read.
    ctx.SetFailureCause(admission->failure->Message());
    ctx.JSONError(401, "Invalid credentials");
    co_return;
  }
  auto loggedIn = co_await authService_->Login(ctx.Context().WithOrigin(admission->address),
                                               std::move(request));
  // Only wrong credentials use up an attempt. ErrCredentialsUnchecked gets the same 401 below, yet
  // its attempt is given back, as is one that ends in success or in a 500.
  const bool failed = !loggedIn && loggedIn.error() == entities::ErrInvalidCredentials;
  co_await settle(*admission, failed);
  if (loggedIn) {
    RenderJSON(ctx, 200, *loggedIn);
  } else if (failed || loggedIn.error() == entities::ErrCredentialsUnchecked) {
    ctx.JSONError(401, "Invalid credentials");
  } else {
    RenderInternalError(ctx, "Authentication failed", loggedIn.error());
  }
}

boost::asio::awaitable<void> AuthHandler::GetMe(web::RequestContext& ctx) const {
  auto user =
      co_await authService_->GetCurrentUser(ctx.Context(), middleware::CallerIdentity(ctx).userID);
  if (user) {
    RenderJSON(ctx, 200, *user);
  } else if (user.error() == entities::ErrUserNotFound) {
    // Deleted since the token check last read the account: its tokens are refused.
    ctx.JSONError(401, "Invalid token");
  } else {
    RenderInternalError(ctx, "Failed to get user", user.error());
  }
}

namespace {

// Password checks of a signed-in caller are counted under the token's user name by the same
// limiter that Login uses, so failures here and at login with that name and address draw on one
// allowance.
std::string callerName(web::RequestContext& ctx) {
  return middleware::CallerIdentity(ctx).username;
}

}  // namespace

boost::asio::awaitable<void> AuthHandler::ChangePassword(web::RequestContext& ctx) const {
  auth::ChangePasswordRequest request;
  if (!BindBody(ctx, request)) co_return;
  auto admission = co_await admit(ctx, callerName(ctx));
  if (!admission) co_return;
  // Login hides an unreadable allowance behind its 401; here the caller already holds an accepted
  // token and gets a 500.
  if (admission->failure) {
    RenderInternalError(ctx, "Failed to change password", *admission->failure);
    co_return;
  }
  auto changed = co_await authService_->ChangePassword(ctx.Context().WithOrigin(admission->address),
                                                       middleware::CallerIdentity(ctx).userID,
                                                       std::move(request));
  // False as well when the account is gone: ErrUserNotFound gives the attempt back and is answered
  // as an invalid token.
  const bool failed = !changed && changed.error() == entities::ErrInvalidCredentials;
  co_await settle(*admission, failed);
  if (changed) {
    RenderJSON(ctx, 200, *changed);
  } else if (failed) {
    ctx.JSONError(401, "Invalid credentials");
  } else if (changed.error() == entities::ErrUserNotFound) {
    ctx.JSONError(401, "Invalid token");
  } else {
    RenderInternalError(ctx, "Failed to change password", changed.error());
  }
}

boost::asio::awaitable<void> AuthHandler::DeleteAccount(web::RequestContext& ctx) const {
  auth::DeleteAccountRequest request;
  if (!BindBody(ctx, request)) co_return;
  auto admission = co_await admit(ctx, callerName(ctx));
  if (!admission) co_return;
  if (admission->failure) {
    RenderInternalError(ctx, "Failed to delete account", *admission->failure);
    co_return;
  }
  auto deleted = co_await authService_->DeleteAccount(ctx.Context().WithOrigin(admission->address),
                                                      middleware::CallerIdentity(ctx).userID,
                                                      std::move(request));
  const bool failed = !deleted && deleted.error() == entities::ErrInvalidCredentials;
  // On success the attempt is given back first and ForgetName follows. The result of ForgetName is
  // ignored: the account is already deleted, so the answer stays 200.
  co_await settle(*admission, failed);
  if (deleted) {
    // The name is free again: its failures are not handed on to whoever takes it next.
    if (guards_.limiter) (void)co_await guards_.limiter->ForgetName(ctx.Context(), *deleted);
    ctx.JSON(200, R"({"message":"Account deleted"})");
  } else if (failed) {
    ctx.JSONError(401, "Invalid credentials");
  } else if (deleted.error() == entities::ErrUserNotFound) {
    ctx.JSONError(401, "Invalid token");
  } else {
    RenderInternalError(ctx, "Failed to delete account", deleted.error());
  }
}

boost::asio::awaitable<void> AuthHandler::GetSettings(web::RequestContext& ctx) const {
  auto settings =
      co_await authService_->GetSettings(ctx.Context(), middleware::CallerIdentity(ctx).userID);
  if (settings) {
    RenderJSON(ctx, 200, *settings);
  } else if (settings.error() == entities::ErrUserNotFound) {
    // As for GetMe: deleted since the token check last read the account.
    ctx.JSONError(401, "Invalid token");
  } else {
    RenderInternalError(ctx, "Failed to get settings", settings.error());
  }
}

boost::asio::awaitable<void> AuthHandler::UpdateSettings(web::RequestContext& ctx) const {
  auto body = json::Decode(ctx.Req().body);
  if (!body) {
    ctx.JSONError(400, body.error().Message());
    co_return;
  }
  auto zone = timeZoneMember(*body);
  // Two levels are tested: {"time_zone":5} makes the Result an error, while {"time_zone":null} or
  // a missing member is a success around an empty optional. All of them get the same 400, so an
  // update cannot leave the zone out.
  if (!zone || !*zone) {
    ctx.JSONError(400, kUnknownTimeZone);
    co_return;
  }
  entities::UserSettings settings;
  settings.TimeZone = std::move(**zone);
  auto stored = co_await authService_->UpdateSettings(
      ctx.Context(), middleware::CallerIdentity(ctx).userID, settings);
  if (stored) {
    RenderJSON(ctx, 200, *stored);
  } else if (stored.error() == entities::ErrUnknownTimeZone) {
    ctx.JSONError(400, kUnknownTimeZone);
  } else {
    RenderInternalError(ctx, "Failed to update settings", stored.error());
  }
}

std::shared_ptr<AuthHandler> NewAuthHandler(std::shared_ptr<const auth::AuthService> authService,
                                            AccountGuards guards) {
  return std::make_shared<AuthHandler>(std::move(authService), std::move(guards));
}

}  // namespace quorrel::handlers
