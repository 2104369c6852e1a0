#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/hmac/hmac.hpp"
#include "platform/json/value.hpp"

namespace quorrel::security {

// The decoded claim set of a verified token. Numbers are held as double.
using TokenClaims = json::Value::Object;

// Issues and verifies the signed bearer tokens of logged-in users.
class JWTService {
 public:
  virtual ~JWTService() = default;

  // A token for the user, valid for seven days from its issue. It is issued ("iat") now, or at
  // `issuedNoEarlierThan` (a Unix second) when that is later: the second from which the user's
  // tokens are valid again after a password change, which may be just ahead of the clock.
  virtual base::Result<std::string> GenerateToken(std::int64_t userID, std::string_view username,
                                                  std::int64_t issuedNoEarlierThan = 0) const = 0;

  // The claims of a well-formed, correctly signed token that carries an expiry ("exp"), has not
  // expired and is already valid; an error otherwise. The error's text is for diagnosis only,
  // never for clients.
  virtual base::Result<TokenClaims> ValidateToken(std::string_view tokenString) const = 0;
};

inline constexpr std::int64_t kTokenLifetimeSeconds = 7 * 24 * 60 * 60;

class JWTServiceImpl final : public JWTService {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `secret` is the HMAC key, byte for byte. `clock` is replaceable for tests.
  explicit JWTServiceImpl(
      std::string_view secret, Clock clock = [] { return std::chrono::system_clock::now(); });

  base::Result<std::string> GenerateToken(std::int64_t userID, std::string_view username,
                                          std::int64_t issuedNoEarlierThan = 0) const override;
  base::Result<TokenClaims> ValidateToken(std::string_view tokenString) const override;

 private:
  Clock clock_;
  // Keyed HMAC states for HS256, HS384 and HS512, in that order.
  std::array<hmac::Key, 3> keys_;
};

std::shared_ptr<JWTService> NewJWTService(std::string_view secret);

}  // namespace quorrel::security
