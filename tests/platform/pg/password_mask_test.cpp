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
  struct Case {
    std::string_view url;
    std::string_view want;
  } cases[] = {
      {"postgres://u:pw@h/db?password=x&password=&a=1",
       "postgres://u:***@h/db?password=***&password=***&a=1"},
      {"postgres://u:@h", "postgres://u:***@h"},
      {"no scheme password=x", "no scheme password=x"},
      {"postgres://u:p:ss@h/db", "postgres://u:***@h/db"},
      {"postgres://u:p?ss@h/db", "postgres://u:***@h/db"},
      // Unencoded "/" or "@": everything up to the last "@" may be the password.
      {"postgres://u:pa/ss@h/db", "postgres://***@h/db"},
      {"postgres://u:p@ss@h/db", "postgres://***@h/db"},
      {"postgres://u:5432/x@h/db", "postgres://***@h/db"},
      {"postgres://u:a/b?c@h/db?password=x", "postgres://***@h/db?password=***"},
      {"postgres://u:a/b?sslmode=c@h", "postgres://***@h"},
      {"postgres://u:p/w@[::1/db", "postgres://***@[::1/db"},
      {"postgres://h/db?x=1@2", "postgres://***@2"},
      {"postgres://u:a/b@h/db?password=c@d&sslmode=disable", "postgres://***&sslmode=disable"},
      // An "@" in a query that libpq reads without doubt is no sign of a password.
      {"postgres://u:pw@h/db?password=a@b", "postgres://u:***@h/db?password=***"},
      {"postgres://h/db?application_name=a@b", "postgres://h/db?application_name=a@b"},
      {"postgres://[::1]:5432,h2:5433/db?application_name=a@b",
       "postgres://[::1]:5432,h2:5433/db?application_name=a@b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MaskUriPasswords(c.url), c.want) << c.url;
}

TEST(PasswordMaskTest, AnAmbiguousUriIsRefusedBeforeLibpqReadsPartsOfItsPassword) {
  for (std::string_view url :
       {"postgres://u:s3cr/etpw@127.0.0.1:1/db", "postgresql://u:s3cr@etpw@127.0.0.1:1/db",
        "postgres://u:5432/s3cretpw@127.0.0.1:1/db", "postgres://u:s3/cr?etpw@127.0.0.1:1/db"}) {
    auto settings = PrepareConnectSettings(url);
    ASSERT_FALSE(settings.ok()) << url;
    const std::string& message = settings.error().Message();
    EXPECT_EQ(message.rfind("cannot tell the password from the host in \"postgres", 0), 0u)
        << message;
    EXPECT_NE(message.find("://***@127.0.0.1:1/db\""), std::string::npos) << message;
    for (std::string_view piece : {"s3", "cr", "etpw"})
      EXPECT_EQ(message.find(piece), std::string::npos) << message;
  }
  // A keyword string is not a URI, whatever its values hold.
  EXPECT_TRUE(PrepareConnectSettings("host=h password=a://b@c/d@e").ok());
  EXPECT_TRUE(PrepareConnectSettings("postgres://u:p%2Fw%40d@h/db").ok());
}

}  // namespace
}  // namespace quorrel::pg
