// Feeds arbitrary tokens to ValidateToken. The first byte picks the shape: the rest taken as a
// whole token, or split at the first NUL into a header and a claim set that are encoded and
// signed with the service's own secret, so that the checks after the signature are reached too.
// What must hold: no crash, and a token accepted under one secret is refused under another.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/infrastructure/security/jwt/jwt.hpp"
#include "platform/base64url/base64url.hpp"
#include "platform/hmac/hmac.hpp"

namespace {

using quorrel::security::JWTServiceImpl;

constexpr std::string_view kSecret = "fuzz-secret";

void check(bool condition) {
  if (!condition) std::abort();
}

std::string Signed(std::string_view header, std::string_view claims, quorrel::hmac::Digest digest) {
  std::string token = quorrel::base64url::Encode(header);
  token += '.';
  quorrel::base64url::Append(token, claims);
  quorrel::hmac::Key key(digest, kSecret);
  unsigned char mac[quorrel::hmac::kMaxMacBytes];
  key.Compute(token, mac);
  token += '.';
  quorrel::base64url::Append(token,
                             std::string_view(reinterpret_cast<const char*>(mac), key.Size()));
  return token;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const JWTServiceImpl service(kSecret);
  static const JWTServiceImpl other("another-secret");
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string token;
  switch (data[0] % 4) {
    case 0:
      token = input;
      break;
    default: {
      const std::size_t nul = input.find('\0');
      const std::string_view header = input.substr(0, nul);
      const std::string_view claims =
          nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
      const auto digest = static_cast<quorrel::hmac::Digest>(data[0] % 4 - 1);
      token = Signed(header, claims, digest);
    }
  }
  auto claims = service.ValidateToken(token);
  if (claims.ok()) check(!other.ValidateToken(token).ok());
  return 0;
}
