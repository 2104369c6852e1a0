#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "internal/delivery/http/middleware/auth/identity.hpp"
#include "internal/infrastructure/security/jwt/jwt.hpp"
#include "internal/usecase/auth/token_check.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::middleware {

// The four answers to a request that does not carry a usable bearer token, all with status 401.
inline constexpr std::string_view kAuthHeaderRequired = "Authorization header required";
inline constexpr std::string_view kAuthInvalidFormat = "Invalid authorization header format";
inline constexpr std::string_view kAuthInvalidToken = "Invalid token";
inline constexpr std::string_view kAuthInvalidClaims = "Invalid token claims";

// The refusal text, or the identity, for the value of an Authorization header (empty when the
// header is absent). The value must be "Bearer", one space and a token, split at single spaces
// with nothing collapsed or trimmed; the token's "user_id" must be a number and its "username"
// a string. Why a token failed is not kept.
std::variant<std::string_view, Identity> Authenticate(const security::JWTService& jwtService,
                                                      std::string_view authorization);

// "user_id" of a token: truncated toward zero, clamped to the 64-bit range.
std::int64_t UserIDFromClaim(double value);

// Verifies the bearer token of each request: on success lends the caller's Identity to the rest
// of the chain (see CallerIdentity) and runs it; otherwise answers 401 with
// {"error": <refusal>} and aborts the chain. With a token check, a token it no longer accepts
// (its user is gone, or refused tokens issued before a later moment) answers 401
// {"error":"Invalid token"} as well.
web::RequestHandler AuthMiddleware(std::shared_ptr<const security::JWTService> jwtService,
                                   std::shared_ptr<const auth::TokenCheck> tokenCheck = nullptr);

}  // namespace quorrel::middleware
