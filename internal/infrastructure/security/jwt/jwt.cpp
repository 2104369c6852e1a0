#include "internal/infrastructure/security/jwt/jwt.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/base64url/base64url.hpp"
#include "platform/json/decoder.hpp"
#include "platform/json/string_writer.hpp"
#include "platform/text/text.hpp"

namespace quorrel::security {
namespace {

using base::Error;

// base64url of {"alg":"HS256","typ":"JWT"}, the header of every token issued here.
constexpr std::string_view kIssuedHeader = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

// Names the verifier knows. Only the HMAC ones can pass; the others are refused at key selection
// with their name in the error, while a name outside this list is reported as unknown.
constexpr std::string_view kKnownAlgorithms[] = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512",   "PS256", "PS384",
    "PS512", "ES256", "ES384", "ES512", "EdDSA", "Ed25519", "none",
};

bool known(std::string_view alg) {
  for (std::string_view name : kKnownAlgorithms) {
    if (name == alg) return true;
  }
  return false;
}

// Index into the keys for the HMAC names, compared exactly.
std::optional<std::size_t> hmacIndex(std::string_view alg) {
  if (alg == "HS256") return 0;
  if (alg == "HS384") return 1;
  if (alg == "HS512") return 2;
  return std::nullopt;
}

std::int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

enum class Segment { Header, Claims };

// The JSON object a base64url segment holds. For the claims, a top-level null stands for no
// members.
std::optional<json::Value::Object> decodeObjectSegment(std::string_view segment, Segment kind) {
  // Claim sets are small: decode on the stack unless this one is not.
  char onStack[512];
  std::string onHeap;
  const std::size_t size = base64url::DecodedSize(segment);
  char* bytes = onStack;
  if (size > sizeof onStack) {
    onHeap.resize(size);
    bytes = onHeap.data();
  }
  if (!base64url::DecodeInto(segment, bytes)) return std::nullopt;
  const std::string_view text(bytes, size);
  base::Result<json::Value> decoded = json::Decode(text);
  if (!decoded.ok()) return std::nullopt;
  if (decoded->IsObject()) return std::move(decoded->AsObject());
  if (kind == Segment::Claims && decoded->IsNull()) return json::Value::Object{};
  return std::nullopt;
}

enum class TimeCheck { Pass, Fail, WrongType, Missing };

// A time claim that is absent or the number 0 is Missing. Otherwise the claim, cut to whole
// seconds, must be later than `now` (for "exp", strictly later than the current instant, which
// for whole seconds is the same as later than the current second) or not later than `now`
// (for "nbf").
TimeCheck checkTime(const TokenClaims& claims, std::string_view name, std::int64_t now,
                    bool mustBeAfterNow) {
  auto it = claims.find(name);
  if (it == claims.end()) return TimeCheck::Missing;
  if (!it->second.IsNumber()) return TimeCheck::WrongType;
  double value = it->second.AsNumber();
  if (value == 0) return TimeCheck::Missing;
  // Doubles compare exactly with any current second (below 2^53); huge values need no cast.
  bool after = std::floor(value) > static_cast<double>(now);
  if (mustBeAfterNow) return after ? TimeCheck::Pass : TimeCheck::Fail;
  return after ? TimeCheck::Fail : TimeCheck::Pass;
}

}  // namespace

JWTServiceImpl::JWTServiceImpl(std::string_view secret, Clock clock)
    : clock_(std::move(clock)),
      keys_{hmac::Key(hmac::Digest::SHA256, secret), hmac::Key(hmac::Digest::SHA384, secret),
            hmac::Key(hmac::Digest::SHA512, secret)} {}

base::Result<std::string> JWTServiceImpl::GenerateToken(std::int64_t userID,
                                                        std::string_view username,
                                                        std::int64_t issuedNoEarlierThan) const {
  const std::int64_t exp =
      std::max(unixSeconds(clock_()), issuedNoEarlierThan) + kTokenLifetimeSeconds;
  const std::int64_t iat = std::max(unixSeconds(clock_()), issuedNoEarlierThan);
  // Members in ascending byte order of their names.
  std::string claims = "{\"exp\":";
  text::AppendDecimal(claims, exp);
  claims += ",\"iat\":";
  text::AppendDecimal(claims, iat);
  claims += ",\"user_id\":";
  text::AppendDecimal(claims, userID);
  claims += ",\"username\":";
  json::AppendQuoted(claims, username);
  claims += '}';

  std::string token(kIssuedHeader);
  token += '.';
  base64url::Append(token, claims);
  unsigned char mac[hmac::kMaxMacBytes];
  keys_[0].Compute(token, mac);
  token += '.';
  base64url::Append(token, std::string_view(reinterpret_cast<const char*>(mac), keys_[0].Size()));
  return token;
}

base::Result<TokenClaims> JWTServiceImpl::ValidateToken(std::string_view tokenString) const {
  const std::size_t firstDot = tokenString.find('.');
  const std::size_t secondDot =
      firstDot == std::string_view::npos ? firstDot : tokenString.find('.', firstDot + 1);
  if (secondDot == std::string_view::npos ||
      tokenString.find('.', secondDot + 1) != std::string_view::npos) {
    return Error::New("malformed token: it must have three segments");
  }
  const std::string_view headerSegment = tokenString.substr(0, firstDot);
  const std::string_view claimsSegment = tokenString.substr(firstDot + 1, secondDot - firstDot - 1);
  const std::string_view signatureSegment = tokenString.substr(secondDot + 1);

  // The header of our own tokens needs no decoding; any other header is decoded in full.
  std::string alg;
  std::optional<json::Value::Object> header;
  if (headerSegment == kIssuedHeader) {
    alg = "HS256";
  } else {
    header = decodeObjectSegment(headerSegment, Segment::Header);
    if (!header) return Error::New("malformed token: the header is not a JSON object");
  }
  std::optional<TokenClaims> claims = decodeObjectSegment(claimsSegment, Segment::Claims);
  if (!claims) return Error::New("malformed token: the claims are not a JSON object");

  if (header) {
    auto it = header->find("alg");
    if (it == header->end() || !it->second.IsString() || !known(it->second.AsString())) {
      return Error::New("unverifiable token: missing or unknown signing algorithm");
    }
    alg = it->second.AsString();
  }

  // The signature is decoded on the stack when it could be an HMAC at all; a longer one must
  // still be valid base64url to get past this step, and then fails the comparison.
  char signatureBytes[hmac::kMaxMacBytes];
  std::string longSignature;
  std::string_view signature;
  if (base64url::DecodedSize(signatureSegment) <= sizeof signatureBytes) {
    if (!base64url::DecodeInto(signatureSegment, signatureBytes)) {
      return Error::New("malformed token: the signature is not base64url");
    }
    signature = std::string_view(signatureBytes, base64url::DecodedSize(signatureSegment));
  } else {
    if (!base64url::Decode(signatureSegment, longSignature)) {
      return Error::New("malformed token: the signature is not base64url");
    }
    signature = longSignature;
  }

  std::optional<std::size_t> keyIndex = hmacIndex(alg);
  if (!keyIndex) return Error::New("unexpected signing method: " + alg);

  // The signature covers the first two segments exactly as they were received.
  const std::string_view signingInput = tokenString.substr(0, secondDot);
  if (!keys_[*keyIndex].Verify(signingInput, signature)) {
    return Error::New("invalid token signature");
  }

  const std::int64_t now = unixSeconds(clock_());
  TimeCheck exp = checkTime(*claims, "exp", now, true);
  TimeCheck nbf = checkTime(*claims, "nbf", now, false);
  if (nbf == TimeCheck::Missing) nbf = TimeCheck::Pass;
  // A token without an expiry would be good for ever: none of ours is, so none is accepted.
  if (exp == TimeCheck::Missing) return Error::New("invalid claims: the token has no expiry");
  if (exp == TimeCheck::WrongType) return Error::New("invalid claims: \"exp\" is not a number");
  if (nbf == TimeCheck::WrongType) return Error::New("invalid claims: \"nbf\" is not a number");
  if (exp == TimeCheck::Fail && nbf == TimeCheck::Fail) {
    return Error::New("invalid claims: the token has expired; the token is not valid yet");
  }
  if (exp == TimeCheck::Fail) return Error::New("invalid claims: the token has expired");
  if (nbf == TimeCheck::Fail) return Error::New("invalid claims: the token is not valid yet");
  return std::move(*claims);
}

std::shared_ptr<JWTService> NewJWTService(std::string_view secret) {
  return std::make_shared<JWTServiceImpl>(secret);
}

}  // namespace quorrel::security
