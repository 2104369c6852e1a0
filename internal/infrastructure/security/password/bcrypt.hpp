#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace quorrel::security {

inline constexpr int kBcryptDefaultCost = 14;
inline constexpr int kBcryptMinCost = 4;
inline constexpr int kBcryptMaxCost = 31;
// bcrypt's key schedule reads at most this many bytes of the password.
inline constexpr std::size_t kBcryptMaxPasswordBytes = 72;

// The blocking computations behind PasswordServiceImpl; they take about a second of CPU at cost
// 14, so request code reaches them only through the service's worker pool.

// A "$2a$<cost>$" hash of `password` with 16 fresh random bytes of salt. Fails for a password
// longer than 72 bytes or containing a NUL byte, for a cost outside 4..31, and when the random
// source cannot be read.
base::Result<std::string> BcryptHash(std::string_view password, int cost);

// Whether `password` matches the stored `hash` of any "$2?$" version and cost 4..31. Anything
// that cannot be parsed, and a password containing a NUL byte, gives false.
bool BcryptCheck(std::string_view password, std::string_view hash);

}  // namespace quorrel::security
