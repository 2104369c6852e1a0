// Feeds arbitrary Authorization header values to the bearer-token check. The first byte picks
// whether the rest is used as it is, or has a freshly signed token appended, so that the claim
// checks are reached too. What must hold: every refusal is one of the four fixed texts, and a
// value is accepted only when it is "Bearer", one space and a token without spaces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "internal/delivery/http/middleware/auth/auth.hpp"

namespace {

using quorrel::middleware::Authenticate;
using quorrel::middleware::Identity;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quorrel::security::JWTServiceImpl service("fuzz-secret");
  static const std::string token = *service.GenerateToken(7, "fuzz");
  if (size == 0) return 0;
  std::string header(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) header += token;

  auto outcome = Authenticate(service, header);
  if (auto* refusal = std::get_if<std::string_view>(&outcome)) {
    check(*refusal == quorrel::middleware::kAuthHeaderRequired ||
          *refusal == quorrel::middleware::kAuthInvalidFormat ||
          *refusal == quorrel::middleware::kAuthInvalidToken ||
          *refusal == quorrel::middleware::kAuthInvalidClaims);
    check((*refusal == quorrel::middleware::kAuthHeaderRequired) == header.empty());
    return 0;
  }
  check(header.starts_with("Bearer "));
  check(header.find(' ', 7) == std::string::npos);
  if (header == "Bearer " + token) {
    const Identity& identity = std::get<Identity>(outcome);
    check(identity.userID == 7 && identity.username == "fuzz");
  }
  return 0;
}
