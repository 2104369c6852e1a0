/*
 * Checks how JSON bodies bind to the auth requests and how the auth response is encoded.
 * BindFailure fills the request and returns the failure text, which is empty on success, so one
 * comparison covers both outcomes. FailureLine builds the expected line for one field and rule,
 * and several failures are joined by newlines in field order.
 */
#include "internal/usecase/auth/requests.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/encode.hpp"
#include "tests/support/binding/binding.hpp"

namespace quorrel::auth {
namespace {

using bindtest::BindFailure;
using bindtest::FailureLine;

// Counts units, not bytes: fifty times a three-byte character gives 150 bytes. Zero times gives an
// empty string.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += unit;
  return out;
}

// The values are pasted in without escaping, so a quote or backslash in one would change the JSON
// around it.
std::string registerBody(const std::string& username, const std::string& email,
                         const std::string& password) {
  return R"({"username":")" + username + R"(","email":")" + email + R"(","password":")" + password +
         R"("})";
}

// Limits are tested on both sides: usernames of 50 and 51 characters, passwords of 5 and 6. A
// field reports only its first broken rule, so "{}" yields required but not min as well. A
// decoding error stands alone: a numeric username says nothing of the absent email and password.
TEST(RegisterRequestTest, Rules) {
  const std::string user = "RegisterRequest";
  struct Case {
    std::string body;
    std::string failure;
  };
  const Case cases[] = {
      {"", "EOF"},
      {R"({"username":)", "unexpected EOF"},
      {"[]", "cannot decode array into a value of type RegisterRequest"},
      {R"({"username":7})",
       "cannot decode number into field RegisterRequest.username of type string"},
      {"{}", FailureLine(user, "Username", "required") + "\n" +
                 FailureLine(user, "Email", "required") + "\n" +
                 FailureLine(user, "Password", "required")},
      {registerBody("ab", "no-at-sign", "secret1"),
       FailureLine(user, "Username", "min") + "\n" + FailureLine(user, "Email", "email")},
      {registerBody("ann", "ann@example.com", "12345"), FailureLine(user, "Password", "min")},
      {registerBody(repeat("a", 51), "ann@example.com", "secret"),
       FailureLine(user, "Username", "max")},
      {registerBody(repeat("a", 50), "ann@example.com", "secret"), ""},
      // Fifty characters of three bytes each are fifty, not a hundred and fifty.
      {registerBody(repeat("\xe2\x82\xac", 50), "ann@example.com", "secret"), ""},
      {registerBody(repeat("\xe2\x82\xac", 51), "ann@example.com", "secret"),
       FailureLine(user, "Username", "max")},
      {registerBody("   ", "ann@example.com", "secret"), ""},
      // Six characters, twenty-four bytes.
      {registerBody("ann", "ann@example.com", repeat("\xf0\x9f\x98\x80", 6)), ""},
      {registerBody("ann", "ann@example.com", repeat("\xf0\x9f\x98\x80", 5)),
       FailureLine(user, "Password", "min")},
      {registerBody("ann", "ann@localhost", "secret"), FailureLine(user, "Email", "email")},
  };
  for (const Case& c : cases) {
    // A new request for each row keeps values bound from an earlier body from satisfying a rule.
    RegisterRequest r;
    EXPECT_EQ(BindFailure(c.body, r), c.failure) << c.body;
  }
}

// A client can send role or id, but binding still succeeds and the known fields keep their values.
TEST(RegisterRequestTest, ExtraMembersHaveNoEffect) {
  RegisterRequest r;
  ASSERT_EQ(BindFailure(R"({"username":"ann","email":"ann@example.com","password":"secret",)"
                        R"("role":"admin","id":1})",
                        r),
            "");
  EXPECT_EQ(r.Username, "ann");
  EXPECT_EQ(r.Email, "ann@example.com");
  EXPECT_EQ(r.Password, "secret");
}

TEST(LoginRequestTest, MemberNamesIgnoreCase) {
  LoginRequest r;
  ASSERT_EQ(BindFailure(R"({"Username":"ann","PASSWORD":"pw"})", r), "");
  EXPECT_EQ(r.Username, "ann");
  EXPECT_EQ(r.Password, "pw");

  // An empty login reports both missing fields, Username first.
  LoginRequest empty;
  EXPECT_EQ(BindFailure("{}", empty), FailureLine("LoginRequest", "Username", "required") + "\n" +
                                          FailureLine("LoginRequest", "Password", "required"));
  // No length rules on a login: one character each is enough.
  LoginRequest shortest;
  EXPECT_EQ(BindFailure(R"({"username":"a","password":"b"})", shortest), "");
}

// The password is set on purpose, to show that encoding leaves it out. The times are left unset
// and appear as the first instant of year 1. Comparing the whole text also fixes the member order.
TEST(AuthResponseTest, TokenThenUserWithoutPassword) {
  AuthResponse response;
  response.Token = "a.b.c";
  response.User.ID = 4;
  response.User.Username = "ann";
  response.User.Email = "ann@example.com";
  response.User.Password = "$2a$14$hash";
  EXPECT_EQ(*json::Encode(response),
            R"({"token":"a.b.c","user":{"id":4,"username":"ann","email":"ann@example.com",)"
            R"("created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"}})");
}

}  // namespace
}  // namespace quorrel::auth
