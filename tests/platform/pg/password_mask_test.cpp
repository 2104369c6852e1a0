/*
 * Checks that a password in a PostgreSQL connection string is starred out of text meant for
 * people. MaskPasswordsIn takes a message together with the connection string it speaks of, while
 * MaskUriPasswords rewrites a URI on its own. The malformed-string test goes through
 * PrepareConnectSettings instead, so it covers the error text a caller receives.
 */
#include "platform/pg/password_mask.hpp"

#include <gtest/gtest.h>

#include "platform/pg/connect_settings.hpp"

namespace quorrel::pg {
namespace {

TEST(PasswordMaskTest, EveryFormOfAPasswordIsMaskedInAMessage) {
  struct Case {
    std::string connection;
    std::string message;
    std::string want;
  };
  // An escaped password is masked both as written and decoded: s3%40cr and s3@cr. With p@ss:w@rd@h
  // it may end at the first or the last @, so both p and p@ss:w@rd are masked. The key must be
  // exactly password, so mypassword hides nothing.
  const std::vector<Case> cases = {
      {"postgres://u:s3cret@h/db", "bad \"postgres://u:s3cret@h/db\"",
       "bad \"postgres://u:***@h/db\""},
      {"postgres://u:s3%40cr@h/db", "token \"s3%40cr\" or s3@cr", "token \"***\" or ***"},
      {"postgres://u:p@ss:w@rd@h/db", "p@ss:w@rd, then: p", "***, then: ***"},
      {"postgres://h/db?sslmode=disable&password=qwerty", "qwerty!", "***!"},
      {"host=h password=s3cret junk", "missing \"=\" after s3cret", "missing \"=\" after ***"},
      {"host=h password = 'se cr\\'et' x", "'se cr\\'et' or se cr'et", "'***' or ***"},
      {"host=h password='unterminated", "unterminated quoted string", "*** quoted string"},
      {"host=h mypassword=nope user=u", "nope", "nope"},
      {"postgres://user@h/db", "user@h", "user@h"},
      {"postgres://u:@h/db", "nothing to hide", "nothing to hide"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MaskPasswordsIn(c.message, c.connection), c.want) << c.connection;
}

TEST(PasswordMaskTest, MalformedStringsFailWithoutTheirPassword) {
  const std::vector<std::string> malformed = {
      "postgres://u:s3cretpw@[::1/db",
      "postgres://u:s3cretpw%zz@h/db",
      "postgres://u:s3cretpw@h/d%zzb?password=s3cretpw",
      "user=u password=s3cretpw junk",
      "user=u password='s3cretpw",
  };
  for (const std::string& text : malformed) {
    auto settings = PrepareConnectSettings(text);
    ASSERT_FALSE(settings.ok()) << text;
    EXPECT_EQ(settings.error().Message().find("s3cretpw"), std::string::npos)
        << settings.error().Message();
  }
}

TEST(PasswordMaskTest, UriPasswordsAreReplacedInPlace) {
  EXPECT_EQ(MaskUriPasswords("postgres://u:pw@h/db?password=x&password=&a=1"),
            "postgres://u:***@h/db?password=***&password=***&a=1");
  // An empty password is starred here, whereas MaskPasswordsIn leaves the message alone when the
  // password is empty.
  EXPECT_EQ(MaskUriPasswords("postgres://u:@h"), "postgres://u:***@h");
  EXPECT_EQ(MaskUriPasswords("no scheme password=x"), "no scheme password=x");
}

}  // namespace
}  // namespace quorrel::pg
