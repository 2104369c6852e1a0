/*
 * Checks how signed tokens are issued and verified, with the clock replaced by a fixed one so that
 * expiry can be tested to the second. Issued tokens are taken apart and their segments compared as
 * exact text. For verification the tests build their own tokens from any header, claims, digest
 * and secret, which lets them sign input the service would not produce, and a large table states
 * which are accepted. The last tests cover the second boundary, the handling of secrets and the
 * real clock.
 */
#include "internal/infrastructure/security/jwt/jwt.hpp"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base64url/base64url.hpp"
#include "tests/support/token/token.hpp"

namespace quorrel::security {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// The current time in whole seconds for nearly all tests. The exp and nbf values in the tables are
// chosen around it.
constexpr std::int64_t kNow = 1700000000;
constexpr const char* kSecret = "test-secret";

// Half a second past kNow, which shows that fractions are dropped: an issued token must still
// carry iat 1700000000.
system_clock::time_point fixedNow() {
  return system_clock::time_point(seconds(kNow) + milliseconds(500));
}

// A service on the fixed clock. Tests that need a clock that moves or sits on a boundary build
// their own.
JWTServiceImpl newService(std::string_view secret = kSecret) {
  return JWTServiceImpl(secret, &fixedNow);
}

// Splits at each dot and keeps empty parts, so the result has one part more than there are dots;
// an empty token gives one empty part.
std::vector<std::string> split(std::string_view token) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = token.find('.', start);
    // Without a further dot the length wraps to a huge number, which substr cuts off at the end of
    // the text.
    parts.emplace_back(token.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Decodes one segment. A decoding failure is recorded, and the caller then compares whatever is in
// the string.
std::string decodedSegment(std::string_view segment) {
  std::string out;
  EXPECT_TRUE(base64url::Decode(segment, out)) << segment;
  return out;
}

using test_support::TokenSignature;

// Signs the header and claims exactly as given, without checking them. The digest is independent
// of the "alg" in the header, so a token can claim one algorithm and be signed with another.
std::string makeToken(std::string_view header, std::string_view claims,
                      const EVP_MD* md = EVP_sha256(), std::string_view secret = kSecret) {
  return test_support::SignedToken(header, claims, secret, md);
}

const std::string kHeader = R"({"alg":"HS256","typ":"JWT"})";
// Expires well after kNow, so a token with these claims is refused for other reasons than its age.
const std::string kClaims = R"({"exp":1800000000,"user_id":7,"username":"bob"})";

TEST(GenerateToken, HasTheExactHeaderAndClaimsInByteOrder) {
  auto token = newService().GenerateToken(42, "alice");
  ASSERT_TRUE(token.ok());
  // The base64url alphabet and the separating dot. Padding with '=' is not in the set, so it must
  // not appear.
  EXPECT_EQ(
      token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
      std::string::npos);
  std::vector<std::string> parts = split(*token);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(decodedSegment(parts[0]), kHeader);
  // The lifetime is 604800 seconds, or seven days: 1700000000 + 604800 = 1700604800.
  EXPECT_EQ(decodedSegment(parts[1]),
            R"({"exp":1700604800,"iat":1700000000,"user_id":42,"username":"alice"})");
  // SHA-256 yields 32 bytes. The next check recomputes the signature over the first two segments
  // as they stand in the token.
  EXPECT_EQ(decodedSegment(parts[2]).size(), 32u);
  EXPECT_EQ(parts[2], TokenSignature(EVP_sha256(), parts[0] + "." + parts[1], kSecret));
}

TEST(GenerateToken, ReadsTheClockForExpBeforeIat) {
  std::int64_t calls = 0;
  // Each call moves the clock on by a second. The first reading, 1700000000, gives exp 1700604800
  // and the second gives iat 1700000001; the opposite order would swap the extra second.
  JWTServiceImpl service(kSecret,
                         [&] { return system_clock::time_point(seconds(kNow + calls++)); });
  auto token = service.GenerateToken(1, "a");
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(decodedSegment(split(*token)[1]),
            R"({"exp":1700604800,"iat":1700000001,"user_id":1,"username":"a"})");
}

TEST(GenerateToken, UserNamesComeBackUnchanged) {
  // Characters that JSON must escape or that an encoder might alter: quotes, markup, control
  // characters, the line separator U+2028 and a character outside the basic plane.
  const std::string names[] = {"", "a\"b\\c", "<script>&amp;", "tab\there\nline",
                               "\xc3\xa9t\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80"};
  JWTServiceImpl service = newService();
  for (const std::string& name : names) {
    auto token = service.GenerateToken(-9, name);
    ASSERT_TRUE(token.ok());
    auto claims = service.ValidateToken(*token);
    ASSERT_TRUE(claims.ok()) << claims.error().Message();
    ASSERT_TRUE(claims->at("username").IsString());
    EXPECT_EQ(claims->at("username").AsString(), name);
  }
}

TEST(ValidateToken, IssuedTokenRoundTrips) {
  JWTServiceImpl service = newService();
  // 2^53 - 1. Claims come back as doubles, and up to this value every integer is represented
  // exactly, so the comparison below may be exact.
  auto token = service.GenerateToken(9007199254740991, "alice");
  ASSERT_TRUE(token.ok());
  auto claims = service.ValidateToken(*token);
  ASSERT_TRUE(claims.ok()) << claims.error().Message();
  EXPECT_EQ(claims->size(), 4u);
  ASSERT_TRUE(claims->at("user_id").IsNumber());
  EXPECT_EQ(claims->at("user_id").AsNumber(), 9007199254740991.0);
  EXPECT_EQ(claims->at("exp").AsNumber(), 1700604800.0);
}

std::string withClaims(std::string_view claims) {
  return makeToken(kHeader, claims);
}

TEST(ValidateToken, Cases) {
  const std::string good = withClaims(kClaims);
  const std::vector<std::string> goodParts = split(good);
  std::string trailingBits = good;
  // A 32-byte MAC takes 43 characters, whose last carries 2 unused bits; setting one keeps the
  // decoded bytes.
  {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // The position in the alphabet is the 6-bit value of the character. An encoder leaves the
    // unused bits zero, so flipping the lowest one turns, for example, A into B.
    std::size_t value = alphabet.find(trailingBits.back());
    trailingBits.back() = alphabet[value ^ 1];
  }
  // Same header content with other spacing and key order. The signature covers the text as sent,
  // so verification must not rebuild the JSON first.
  std::string reorderedInput =
      base64url::Encode(R"({ "typ": "JWT", "alg": "HS256" })") + "." + base64url::Encode(kClaims);
  // A row without an error text still has a condition on the message: it must not speak of an
  // unexpected signing method.
  struct Case {
    const char* name;
    std::string token;
    bool ok;
    std::string error = "";  // exact text, when it matters
  };
  // The time rows use the clock at 1700000000.5. Fractions in exp are dropped, so 1700000000.9
  // counts as this second and has expired, while 1700000001.2 is still ahead. An exp of 0 is
  // treated as missing, whereas nbf 0 is accepted, and a value of the wrong type is refused in
  // either.
  const Case cases[] = {
      {"plain", good, true},
      {"HS384", makeToken(R"({"alg":"HS384","typ":"JWT"})", kClaims, EVP_sha384()), true},
      {"HS512", makeToken(R"({"alg":"HS512"})", kClaims, EVP_sha512()), true},
      {"header re-encoded, signature over the new text",
       reorderedInput + "." + TokenSignature(EVP_sha256(), reorderedInput, kSecret), true},
      {"nonzero unused bits in the signature", trailingBits, true},
      {"claims null: no expiry", withClaims("null"), false,
       "invalid claims: the token has no expiry"},
      {"no claims at all", withClaims("{}"), false, "invalid claims: the token has no expiry"},
      {"typ ignored", makeToken(R"({"alg":"HS256","typ":"XYZ","kid":1})", kClaims), true},

      {"none", base64url::Encode(R"({"alg":"none"})") + "." + goodParts[1] + ".", false,
       "unexpected signing method: none"},
      {"RS256", makeToken(R"({"alg":"RS256"})", kClaims), false,
       "unexpected signing method: RS256"},
      {"ES256", makeToken(R"({"alg":"ES256"})", kClaims), false,
       "unexpected signing method: ES256"},
      {"EdDSA", makeToken(R"({"alg":"EdDSA"})", kClaims), false,
       "unexpected signing method: EdDSA"},
      {"lower-case hs256", makeToken(R"({"alg":"hs256"})", kClaims), false},
      {"alg missing", makeToken(R"({"typ":"JWT"})", kClaims), false},
      {"alg not text", makeToken(R"({"alg":256})", kClaims), false},
      {"HS512 signature under HS256", makeToken(kHeader, kClaims, EVP_sha512()), false},
      {"HS256 signature under HS512", makeToken(R"({"alg":"HS512"})", kClaims, EVP_sha256()),
       false},

      {"empty", "", false},
      {"one segment", goodParts[0], false},
      {"two segments", goodParts[0] + "." + goodParts[1], false},
      {"four segments", good + "." + goodParts[2], false},
      {"only dots", "..", false},
      {"padded header", goodParts[0] + "=." + goodParts[1] + "." + goodParts[2], false},
      {"padded claims", goodParts[0] + "." + goodParts[1] + "=." + goodParts[2], false},
      {"padded signature", good + "=", false},
      {"standard alphabet in signature",
       goodParts[0] + "." + goodParts[1] + "." + std::string(goodParts[2]).replace(0, 1, "+"),
       false},
      {"header not JSON", makeToken("{alg:HS256}", kClaims), false},
      {"header null", makeToken("null", kClaims), false},
      {"header an array", makeToken(R"(["HS256"])", kClaims), false},
      {"claims an array", withClaims("[1]"), false},
      {"claims a number", withClaims("7"), false},
      {"claims not JSON", withClaims(R"({"user_id":)"), false},
      {"claims not base64url", goodParts[0] + ".e30!." + goodParts[2], false},
      {"signature cut short", good.substr(0, good.size() - 2), false},
      {"signature of one character too many", good + "A", false},
      {"claims changed, old signature",
       goodParts[0] + "." + base64url::Encode(R"({"user_id":8,"username":"bob"})") + "." +
           goodParts[2],
       false},
      {"another secret", makeToken(kHeader, kClaims, EVP_sha256(), "other-secret"), false},
      {"secret with a trailing newline", makeToken(kHeader, kClaims, EVP_sha256(), "test-secret\n"),
       false},

      {"exp a second ahead", withClaims(R"({"exp":1700000001})"), true},
      {"exp this second", withClaims(R"({"exp":1700000000})"), false},
      {"exp a second ago", withClaims(R"({"exp":1699999999})"), false},
      {"exp this second with a fraction", withClaims(R"({"exp":1700000000.9})"), false},
      {"exp next second with a fraction", withClaims(R"({"exp":1700000001.2})"), true},
      {"exp 0", withClaims(R"({"exp":0})"), false, "invalid claims: the token has no expiry"},
      {"no exp", withClaims(R"({"user_id":7,"username":"bob"})"), false,
       "invalid claims: the token has no expiry"},
      {"exp negative", withClaims(R"({"exp":-5})"), false},
      {"exp far ahead", withClaims(R"({"exp":1e300})"), true},
      {"exp text", withClaims(R"({"exp":"1800000000"})"), false},
      {"exp null", withClaims(R"({"exp":null})"), false},
      {"exp boolean", withClaims(R"({"exp":true})"), false},
      {"exp object", withClaims(R"({"exp":{}})"), false},
      {"nbf a second ahead", withClaims(R"({"exp":1800000000,"nbf":1700000001})"), false},
      {"nbf this second", withClaims(R"({"exp":1800000000,"nbf":1700000000})"), true},
      {"nbf 0", withClaims(R"({"exp":1800000000,"nbf":0})"), true},
      {"nbf text", withClaims(R"({"exp":1800000000,"nbf":"0"})"), false},
      {"iat ahead is not examined", withClaims(R"({"exp":1800000000,"iat":1800000000})"), true},
      {"iat text is not examined", withClaims(R"({"exp":1800000000,"iat":"soon"})"), true},
  };
  JWTServiceImpl service = newService();
  for (const Case& c : cases) {
    auto claims = service.ValidateToken(c.token);
    EXPECT_EQ(claims.ok(), c.ok) << c.name << ": "
                                 << (claims.ok() ? "accepted" : claims.error().Message());
    if (!claims.ok() && !c.error.empty()) {
      EXPECT_EQ(claims.error().Message(), c.error) << c.name;
    }
    // Separates the known algorithms that are not allowed, such as none or RS256, from the other
    // refusals. A lower-case hs256 or a missing alg must be refused with a different message.
    if (!claims.ok() && c.error.empty()) {
      EXPECT_EQ(claims.error().Message().find("unexpected signing method"), std::string::npos)
          << c.name;
    }
  }
}

TEST(ValidateToken, OnTheSecondBoundary) {
  // The clock reads exactly kNow: a token expiring in this second is already expired, one that
  // becomes valid in it already is.
  JWTServiceImpl service(kSecret, [] { return system_clock::time_point(seconds(kNow)); });
  // The limits are exclusive for exp and inclusive for nbf: a token is good while nbf <= now <
  // exp, counted in whole seconds.
  EXPECT_FALSE(service.ValidateToken(withClaims(R"({"exp":1700000000})")).ok());
  EXPECT_TRUE(service.ValidateToken(withClaims(R"({"exp":1700000001})")).ok());
  EXPECT_TRUE(service.ValidateToken(withClaims(R"({"exp":1800000000,"nbf":1700000000})")).ok());
  EXPECT_FALSE(service.ValidateToken(withClaims(R"({"exp":1800000000,"nbf":1700000001})")).ok());
  // A clock just before the second: the token expiring in it is still good.
  JWTServiceImpl before(kSecret, [] {
    // One microsecond before kNow. The time must be cut to 1699999999; rounding it up would expire
    // the first token and admit the second.
    return system_clock::time_point(seconds(kNow)) - std::chrono::nanoseconds(1000);
  });
  EXPECT_TRUE(before.ValidateToken(withClaims(R"({"exp":1700000000})")).ok());
  EXPECT_FALSE(before.ValidateToken(withClaims(R"({"exp":1800000000,"nbf":1700000000})")).ok());
}

TEST(ValidateToken, ExpiredAndNotYetValidAreReportedTogether) {
  // Both conditions fail at once, exp being long past and nbf far ahead. Checking must go on after
  // the first failure, so that the message names both.
  auto claims = newService().ValidateToken(withClaims(R"({"exp":1,"nbf":1800000000})"));
  ASSERT_FALSE(claims.ok());
  const std::string& message = claims.error().Message();
  EXPECT_NE(message.find("expired"), std::string::npos) << message;
  EXPECT_NE(message.find("not valid yet"), std::string::npos) << message;
}

TEST(ValidateToken, OnlyTheExpiryIsRequiredAndNoOtherClaimIsTypeChecked) {
  // The swapped types come back as they were sent, so a caller has to check the type of user_id
  // and username before reading them.
  auto claims =
      newService().ValidateToken(withClaims(R"({"exp":1800000000,"user_id":"7","username":7})"));
  ASSERT_TRUE(claims.ok());
  EXPECT_TRUE(claims->at("user_id").IsString());
  EXPECT_TRUE(claims->at("username").IsNumber());
  auto bare = newService().ValidateToken(withClaims(R"({"exp":1800000000})"));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->size(), 1u);
}

TEST(ValidateToken, SecretBytesAreUsedAsTheyAre) {
  // Neither decoded from base64 nor trimmed.
  const std::string secrets[] = {"c2VjcmV0", " padded ",
                                 "s\xc3\xa9"
                                 "cret",
                                 std::string(200, 'k')};
  // The last secret has 200 bytes, more than the 64-byte block of SHA-256, so HMAC hashes it
  // first. The accented one is split into two literals because the following 'c' would otherwise
  // be read as part of the hex escape.
  for (const std::string& secret : secrets) {
    std::string token = makeToken(kHeader, kClaims, EVP_sha256(), secret);
    EXPECT_TRUE(newService(secret).ValidateToken(token).ok()) << secret;
  }
  EXPECT_FALSE(newService("secret")
                   .ValidateToken(makeToken(kHeader, kClaims, EVP_sha256(), "c2VjcmV0"))
                   .ok());
  // The spaces are part of the key, so the trimmed form is a different secret.
  EXPECT_FALSE(newService("padded")
                   .ValidateToken(makeToken(kHeader, kClaims, EVP_sha256(), " padded "))
                   .ok());
}

TEST(ValidateToken, ChangingTheSecretInvalidatesEarlierTokens) {
  // Each call builds a separate service, so the secret is all that links issuing to validating; a
  // second service with the same secret accepts the token.
  auto token = newService("first").GenerateToken(1, "a");
  ASSERT_TRUE(token.ok());
  EXPECT_TRUE(newService("first").ValidateToken(*token).ok());
  EXPECT_FALSE(newService("second").ValidateToken(*token).ok());
}

TEST(ValidateToken, UsesTheRealClockByDefault) {
  // Built without a clock argument, so issuing and validating both use the system time and the new
  // token is well within its seven days.
  auto service = NewJWTService(kSecret);
  auto token = service->GenerateToken(3, "c");
  ASSERT_TRUE(token.ok());
  EXPECT_TRUE(service->ValidateToken(*token).ok());
  // A token of the fixed clock above expired long ago.
  EXPECT_FALSE(service->ValidateToken(*newService().GenerateToken(3, "c")).ok());
}

}  // namespace
}  // namespace quorrel::security
