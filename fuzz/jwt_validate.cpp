// Feeds arbitrary tokens to ValidateToken. The first byte picks the shape: the rest taken as a
// whole token, or split at the first NUL into a header and a claim set that are encoded and
// signed with the service's own secret, so that the checks after the signature are reached too.
// What must hold: no crash, a token accepted under one secret is refused under another, and
// accepted claims equal the decoder's reading of the signed claim text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/infrastructure/security/jwt/jwt.hpp"
#include "platform/base64url/base64url.hpp"
#include "platform/hmac/hmac.hpp"
#include "platform/json/decoder.hpp"
#include "platform/json/value.hpp"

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
  std::string_view signedClaims;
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
      signedClaims = claims;
    }
  }
  auto claims = service.ValidateToken(token);
  if (claims.ok()) check(!other.ValidateToken(token).ok());
  // Accepted claims are what the decoder makes of the signed text.
  if (claims.ok() && data[0] % 4 != 0) {
    auto decoded = quorrel::json::Decode(signedClaims);
    check(decoded.ok());
    if (decoded->IsNull()) {
      check(claims->empty());
    } else {
      check(quorrel::json::Value(*claims) == *decoded);
    }
  }
  return 0;
}
