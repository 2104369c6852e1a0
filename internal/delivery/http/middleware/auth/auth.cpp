#include "internal/delivery/http/middleware/auth/auth.hpp"

#include <cmath>
#include <limits>

namespace quorrel::middleware {

std::int64_t UserIDFromClaim(double value) {
  // Converting a double outside the 64-bit range is undefined, so the ends are handled first.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(value)) return 0;
  if (value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);  // truncates toward zero
}

std::variant<std::string_view, Identity> Authenticate(const security::JWTService& jwtService,
                                                      std::string_view authorization) {
  if (authorization.empty()) return kAuthHeaderRequired;
  // Exactly two parts at single spaces means exactly one space.
  const std::size_t space = authorization.find(' ');
  if (space == std::string_view::npos ||
      authorization.find(' ', space + 1) != std::string_view::npos ||
      authorization.substr(0, space) != "Bearer") {
    return kAuthInvalidFormat;
  }
  base::Result<security::TokenClaims> claims =
      jwtService.ValidateToken(authorization.substr(space + 1));
  if (!claims.ok()) return kAuthInvalidToken;
  auto userID = claims->find("user_id");
  if (userID == claims->end() || !userID->second.IsNumber()) return kAuthInvalidClaims;
  auto username = claims->find("username");
  if (username == claims->end() || !username->second.IsString()) return kAuthInvalidClaims;
  return Identity{UserIDFromClaim(userID->second.AsNumber()), username->second.AsString()};
}

namespace {

// A plain coroutine rather than a capturing coroutine lambda: its frame holds its own copies of
// the arguments and never refers back to a closure object.
boost::asio::awaitable<void> RequireToken(const security::JWTService* jwtService,
                                          web::RequestContext& ctx) {
  auto outcome = Authenticate(*jwtService, ctx.Header("Authorization"));
  if (auto* refusal = std::get_if<std::string_view>(&outcome)) {
    ctx.JSONError(401, *refusal);
    ctx.Abort();
    co_return;
  }
  Identity& identity = std::get<Identity>(outcome);
  ctx.Set("user_id", identity.userID);
  ctx.Set("username", std::move(identity.username));
  co_await ctx.Next();
}

}  // namespace

web::RequestHandler AuthMiddleware(std::shared_ptr<const security::JWTService> jwtService) {
  return [jwtService = std::move(jwtService)](web::RequestContext& ctx) {
    return RequireToken(jwtService.get(), ctx);
  };
}

}  // namespace quorrel::middleware
