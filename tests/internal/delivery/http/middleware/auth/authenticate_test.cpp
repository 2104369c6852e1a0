/*
 * Calls Authenticate directly with header values, with no server in between, and checks both sides
 * of its result: a refusal text or an Identity. The refusals follow the order of the checks, which
 * are header present, format, token validity and then claims, so a token with several faults
 * reports the earliest. The last test takes UserIDFromClaim alone through the edges of the 64-bit
 * range, where a JSON number held as a double has to become an integer. Tokens come either from
 * the service itself or from signedToken, which can sign claims the service would not issue.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "internal/delivery/http/middleware/auth/auth.hpp"
#include "tests/support/token/token.hpp"

namespace quorrel::middleware {
namespace {

// Must be the secret the services below are built with, or the signed claims would fail on their
// signature before their content is looked at.
constexpr const char* kSecret = "middleware-secret";

// Signed claims, given an expiry when they have none.
std::string signedToken(std::string_view claims) {
  // Claims such as "null" cannot take an expiry, so that token is refused as invalid and never
  // reaches the claim checks.
  return test_support::SignedToken(R"({"alg":"HS256","typ":"JWT"})",
                                   test_support::WithFarExpiry(claims), kSecret);
}

TEST(Authenticate, Refusals) {
  security::JWTServiceImpl service(kSecret);
  const std::string token = *service.GenerateToken(42, "alice");
  struct Case {
    const char* name;
    std::string header;
    std::string_view refusal;
  };
  // No server strips spaces here, so they count. "Bearer " has an empty second part and fails as a
  // token, while "Bearer" alone fails on format; a trailing space after a good token is a format
  // error too. The claims "{}" are given an expiry, so they pass as a token and fail for lack of
  // user_id and username.
  const Case cases[] = {
      {"absent or empty", "", kAuthHeaderRequired},
      {"scheme in lower case", "bearer " + token, kAuthInvalidFormat},
      {"another scheme", "Token " + token, kAuthInvalidFormat},
      {"scheme alone", "Bearer", kAuthInvalidFormat},
      {"two spaces", "Bearer  " + token, kAuthInvalidFormat},
      {"a third part", "Bearer " + token + " extra", kAuthInvalidFormat},
      {"tab for the space", "Bearer\t" + token, kAuthInvalidFormat},
      {"token alone", token, kAuthInvalidFormat},
      {"leading space", " Bearer " + token, kAuthInvalidFormat},
      {"trailing space", "Bearer " + token + " ", kAuthInvalidFormat},
      {"empty token", "Bearer ", kAuthInvalidToken},
      {"not a token", "Bearer abc", kAuthInvalidToken},
      {"bad signature", "Bearer " + token.substr(0, token.size() - 3) + "AAA", kAuthInvalidToken},
      {"expired", "Bearer " + signedToken(R"({"exp":1,"user_id":1,"username":"a"})"),
       kAuthInvalidToken},
      {"two segments", "Bearer " + token.substr(0, token.rfind('.')), kAuthInvalidToken},
      {"user_id as text", "Bearer " + signedToken(R"({"user_id":"7","username":"a"})"),
       kAuthInvalidClaims},
      {"user_id missing", "Bearer " + signedToken(R"({"username":"a"})"), kAuthInvalidClaims},
      {"user_id null", "Bearer " + signedToken(R"({"user_id":null,"username":"a"})"),
       kAuthInvalidClaims},
      {"username missing", "Bearer " + signedToken(R"({"user_id":7})"), kAuthInvalidClaims},
      {"username a number", "Bearer " + signedToken(R"({"user_id":7,"username":7})"),
       kAuthInvalidClaims},
      {"claims null, so no expiry", "Bearer " + signedToken("null"), kAuthInvalidToken},
      {"no claims but the expiry", "Bearer " + signedToken("{}"), kAuthInvalidClaims},
  };
  for (const Case& c : cases) {
    auto outcome = Authenticate(service, c.header);
    // Has to stop the test on failure, because std::get below throws when the result holds an
    // Identity.
    ASSERT_TRUE(std::holds_alternative<std::string_view>(outcome)) << c.name;
    EXPECT_EQ(std::get<std::string_view>(outcome), c.refusal) << c.name;
  }
}

TEST(Authenticate, Identities) {
  security::JWTServiceImpl service(kSecret);
  struct Case {
    const char* name;
    std::string token;
    std::int64_t userID;
    std::string username;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Fractions are cut toward zero, so 7.9 gives 7 and -7.9 gives -7. Numbers outside the 64-bit
  // range are held at its ends and not refused. Negative ids and an empty username also pass,
  // since only missing or wrongly typed claims are turned down.
  const Case cases[] = {
      {"issued", *service.GenerateToken(42, "alice"), 42, "alice"},
      {"negative issued", *service.GenerateToken(-3, ""), -3, ""},
      {"fraction", signedToken(R"({"user_id":7.9,"username":"b"})"), 7, "b"},
      {"negative fraction", signedToken(R"({"user_id":-7.9,"username":"b"})"), -7, "b"},
      {"exponent", signedToken(R"({"user_id":1e3,"username":"b"})"), 1000, "b"},
      {"beyond the 64-bit range", signedToken(R"({"user_id":1e300,"username":"b"})"), kMax, "b"},
      {"below the 64-bit range", signedToken(R"({"user_id":-1e300,"username":"b"})"), kMin, "b"},
      {"other claims ignored", signedToken(R"({"user_id":5,"username":"c","role":"admin"})"), 5,
       "c"},
  };
  for (const Case& c : cases) {
    auto outcome = Authenticate(service, "Bearer " + c.token);
    // The refusal text in the message is read only when the assertion fails, and then the result
    // does hold a string_view.
    ASSERT_TRUE(std::holds_alternative<Identity>(outcome))
        << c.name << ": " << std::get<std::string_view>(outcome);
    EXPECT_EQ(std::get<Identity>(outcome).userID, c.userID) << c.name;
    EXPECT_EQ(std::get<Identity>(outcome).username, c.username) << c.name;
  }
}

TEST(UserIDFromClaim, TruncatesTowardZeroAndClamps) {
  struct Case {
    double value;
    std::int64_t want;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Converting a double outside the range of int64_t is undefined in C++, so the bounds must be
  // tested before the cast. The largest int64_t, 2^63 - 1, has no exact double and rounds up to
  // 2^63, which is why 2^63 itself must already clamp. -2^63 is exact and needs no clamping, while
  // -1e19 lies below it and does.
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {0.99, 0},
      {-0.99, 0},
      {9007199254740993.0, 9007199254740992},        // the nearest double
      {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
      {9223372036854775808.0, kMax},                 // 2^63
      {-9223372036854775808.0, kMin},                // -2^63 itself fits
      {-1e19, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UserIDFromClaim(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace quorrel::middleware
