/*
 * Guards a handler chain with a bearer token. Authenticate turns the Authorization header into
 * either a refusal text or the caller's identity. On a refusal requireToken answers 401 and aborts
 * the chain; otherwise it consults the token check, if there is one, and lends the identity to the
 * request while the rest of the chain runs.
 */
#include "internal/delivery/http/middleware/auth/auth.hpp"

#include <cmath>
#include <limits>
#include <optional>

namespace quorrel::middleware {

std::int64_t UserIDFromClaim(double value) {
  // Converting a double outside the 64-bit range is undefined, so the ends are handled first.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double but 2^63 - 1, the largest result, is not, so the test uses the power
  // itself with >=.
  if (value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);  // truncates toward zero
}

std::variant<std::string_view, Identity> Authenticate(const security::JWTService& jwtService,
                                                      std::string_view authorization) {
  if (authorization.empty()) return kAuthHeaderRequired;
  // Exactly two parts at single spaces means exactly one space.
  const std::size_t space = authorization.find(' ');
  // "Bearer a b" and "bearer a" are both refused as malformed, the second because the scheme is
  // compared with its case.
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
  // A missing or non-numeric "iat" is no refusal here: the time stays 0 and is left for the token
  // check to judge.
  std::int64_t issuedAt = 0;
  auto iat = claims->find("iat");
  if (iat != claims->end() && iat->second.IsNumber())
    issuedAt = UserIDFromClaim(iat->second.AsNumber());
  return Identity{UserIDFromClaim(userID->second.AsNumber()), username->second.AsString(),
                  issuedAt};
}

namespace {

// A plain coroutine rather than a capturing coroutine lambda: its frame holds its own copies of
// the arguments and never refers back to a closure object.
boost::asio::awaitable<void> requireToken(const security::JWTService* jwtService,
                                          const auth::TokenCheck* tokenCheck,
                                          web::RequestContext& ctx) {
  auto outcome = Authenticate(*jwtService, ctx.Header("Authorization"));
  if (auto* refusal = std::get_if<std::string_view>(&outcome)) {
    ctx.JSONError(401, *refusal);
    ctx.Abort();
    co_return;
  }
  const Identity& identity = std::get<Identity>(outcome);
  if (tokenCheck != nullptr) {
    // An empty optional means that AcceptsKnown has no answer yet; only then does the request wait
    // for Accepts.
    std::optional<bool> accepted = tokenCheck->AcceptsKnown(identity.userID, identity.issuedAt);
    if (!accepted) {
      accepted = co_await tokenCheck->Accepts(ctx.Context(), identity.userID, identity.issuedAt);
    }
    if (!*accepted) {
      ctx.JSONError(401, kAuthInvalidToken);
      ctx.Abort();
      co_return;
    }
  }
  // `identity` refers into `outcome`, and both live in this coroutine's frame until Next has
  // finished. The lend must come before Next and stay in scope, or later handlers would find no
  // caller.
  const web::Lend<const Identity> caller(ctx, identity);
  co_await ctx.Next();
}

}  // namespace

web::RequestHandler AuthMiddleware(std::shared_ptr<const security::JWTService> jwtService,
                                   std::shared_ptr<const auth::TokenCheck> tokenCheck) {
  return [jwtService = std::move(jwtService),
          tokenCheck = std::move(tokenCheck)](web::RequestContext& ctx) {
    // The coroutine gets raw pointers, so this handler, whose captures share ownership of both
    // objects, must outlive the requests it starts. A null token check skips the account test.
    return requireToken(jwtService.get(), tokenCheck.get(), ctx);
  };
}

}  // namespace quorrel::middleware
