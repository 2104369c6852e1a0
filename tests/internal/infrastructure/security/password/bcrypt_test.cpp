#include "internal/infrastructure/security/password/bcrypt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorrel::security {
namespace {

constexpr int kTestCost = 4;

// Hashes made by other bcrypt implementations (python3-bcrypt and htpasswd -B), with the
// passwords that made them.
constexpr const char* kCorrectHorse2b10 =
    "$2b$10$LyLbDpJRolRZdzhwfWSqk.o784jYdLlh8URUzNxHZwGTA///f4CFa";
constexpr const char* kCorrectHorse2a04 =
    "$2a$04$bIC2VcIbJc4zlTbR.b4OHeCpmN2.KWbk35CiOc8QD7UBxOvehC3Ry";
// "\xff\xff\xa3" is one of the inputs for which libxcrypt's own "$2a$" departs from the
// published algorithm.
constexpr const char* kHighBytes2a05 =
    "$2a$05$jh/MgZtsqOosfewTEV9hUedYL57uDl1vKSzYxyn/pMdfJHB1hdG6a";
constexpr const char* kEmpty2b04 = "$2b$04$.nNzAH0zuOG4W2vCio9JQO7riDDV9RvI.bcNwjJMtrEro6yKJdxSm";
constexpr const char* kUmlauts2b06 = "$2b$06$u.IZT/AaVMP.pD0SFRvqfetYP6E2qmXI5mhbsvxUsf2NUCrimpPXi";
constexpr const char* kSeventyTwoX2b04 =
    "$2b$04$SCqZHkyplva0Im8p1MtjxeTQBPX4RZf4DfMV2F6hcs2p.5JhXnXgC";
constexpr const char* kAlice2y10 = "$2y$10$ATBo9iKx9W4m3jBmL416Heoa0kohsEVmYs3z9rSmJ7gvtHjfcA7Bq";
constexpr const char* kBob2y05 = "$2y$05$f5nvHiulSJWo5DFHj.7l/umu.iT5kfSsS2WIQOOwnLXPWnghctNDi";

std::string replaced(std::string text, std::size_t pos, std::string_view with) {
  return text.replace(pos, with.size(), with);
}

TEST(BcryptCheck, ForeignHashes) {
  struct Case {
    const char* name;
    std::string password;
    std::string hash;
    bool want;
  };
  const std::string x72(72, 'x');
  const Case cases[] = {
      {"2b cost 10", "correct horse", kCorrectHorse2b10, true},
      {"2a cost 4", "correct horse", kCorrectHorse2a04, true},
      {"2a with bytes above 0x7f", "\xff\xff\xa3", kHighBytes2a05, true},
      {"2b empty password", "", kEmpty2b04, true},
      {"2b UTF-8 password", "p\xc3\xa4ssw\xc3\xb6rd", kUmlauts2b06, true},
      {"2y cost 10", "tr0ub4dor&3", kAlice2y10, true},
      {"2y cost 5", "Sch\\xf6n", kBob2y05, true},
      {"72 bytes", x72, kSeventyTwoX2b04, true},
      {"100 bytes check as their first 72", x72 + std::string(28, 'y'), kSeventyTwoX2b04, true},
      {"71 bytes", std::string(71, 'x'), kSeventyTwoX2b04, false},
      {"wrong password", "correct horse!", kCorrectHorse2b10, false},
      {"not trimmed", "correct horse ", kCorrectHorse2b10, false},
      {"not case folded", "Correct horse", kCorrectHorse2b10, false},
      {"not normalised", "pa\xcc\x88ssw\xc3\xb6rd", kUmlauts2b06, false},
      {"empty against non-empty", "", kCorrectHorse2b10, false},
      {"cost changed", "correct horse", replaced(kCorrectHorse2b10, 4, "11"), false},
      {"digest changed", "correct horse", replaced(kCorrectHorse2b10, 59, "b"), false},
      {"salt changed", "correct horse", replaced(kCorrectHorse2b10, 7, "M"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BcryptCheck(c.password, c.hash), c.want) << c.name;
  }
}

TEST(BcryptCheck, VersionWithoutMinorLetter) {
  // "$2$" is bcrypt's original version mark; the digest is the same as for "$2b$".
  std::string hash = kCorrectHorse2a04;
  hash.replace(0, 4, "$2$");
  ASSERT_EQ(hash.size(), 59u);
  EXPECT_TRUE(BcryptCheck("correct horse", hash));
  EXPECT_FALSE(BcryptCheck("correct horse!", hash));
}

TEST(BcryptCheck, MalformedHashesAreFalse) {
  const std::string good = kCorrectHorse2a04;
  const std::string cases[] = {
      "",
      "$",
      "$2a$04$",
      good.substr(0, 58),
      good.substr(0, 59),         // one digest character short
      good + ".",                 // one character too many
      "x" + good.substr(1),       // no leading "$"
      replaced(good, 1, "3"),     // major version above 2
      replaced(good, 1, "\xff"),  // a byte above "2", whatever the sign of char
      replaced(good, 4, "03"),    // cost below 4
      replaced(good, 4, "32"),    // cost above 31
      replaced(good, 4, "4$"),    // one cost digit
      replaced(good, 4, "+4"),    // not digits
      replaced(good, 6, "x"),     // no "$" after the cost
      replaced(good, 3, "x"),     // two version letters
      replaced(good, 10, "!"),    // salt character outside the alphabet
      replaced(good, 10, "+"),    // standard base64, not bcrypt's alphabet
      std::string(good).erase(20, 1),
      "$1$abcdefgh$abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOP",  // MD5 form
      "abJnggxhB/yWI",  // a DES hash: crypt would accept it as a setting
  };
  for (const std::string& hash : cases) {
    EXPECT_FALSE(BcryptCheck("correct horse", hash)) << hash;
  }
}

TEST(BcryptHash, NewHashesHaveTheStoredForm) {
  auto first = BcryptHash("same password", kTestCost);
  auto second = BcryptHash("same password", kTestCost);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_TRUE(second.ok()) << second.error().Message();
  for (const std::string& hash : {*first, *second}) {
    EXPECT_EQ(hash.size(), 60u);
    EXPECT_EQ(hash.substr(0, 7), "$2a$04$");
    EXPECT_EQ(hash.find_first_not_of(
                  "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 7),
              std::string::npos);
    EXPECT_TRUE(BcryptCheck("same password", hash));
    EXPECT_FALSE(BcryptCheck("same passworD", hash));
  }
  EXPECT_NE(*first, *second);
}

TEST(BcryptHash, MatchesOtherImplementationsForHighBytes) {
  // Verified against a hash from another implementation above; here the other direction: our own
  // "$2a$" hash of such a password must carry the published digest, which "$2b$" also produces.
  auto hash = BcryptHash("\xff\xff\xa3", kTestCost);
  ASSERT_TRUE(hash.ok());
  std::string asB = *hash;
  asB[2] = 'b';
  EXPECT_TRUE(BcryptCheck("\xff\xff\xa3", *hash));
  EXPECT_TRUE(BcryptCheck("\xff\xff\xa3", asB));
}

TEST(BcryptHash, PasswordLengths) {
  std::string euro = "\xe2\x82\xac";
  std::string twentyFiveEuros;
  for (int i = 0; i < 25; ++i)
    twentyFiveEuros += euro;
  struct Case {
    const char* name;
    std::string password;
    bool ok;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"72 bytes", std::string(72, 'a'), true},
      {"73 bytes", std::string(73, 'a'), false},
      {"25 characters of 3 bytes", twentyFiveEuros, false},
      {"24 characters of 3 bytes", twentyFiveEuros.substr(3), true},
  };
  for (const Case& c : cases) {
    auto hash = BcryptHash(c.password, kTestCost);
    EXPECT_EQ(hash.ok(), c.ok) << c.name;
    if (hash.ok()) {
      EXPECT_TRUE(BcryptCheck(c.password, *hash)) << c.name;
    }
  }
}

TEST(BcryptHash, NulBytesAreRefused) {
  // crypt() stops at the first NUL, so "abc\0x" would otherwise hash like "abc".
  const std::string withNul("abc\0x", 5);
  EXPECT_FALSE(BcryptHash(withNul, kTestCost).ok());
  EXPECT_FALSE(BcryptHash(std::string(1, '\0'), kTestCost).ok());
  auto plain = BcryptHash("abc", kTestCost);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(BcryptCheck("abc", *plain));
  EXPECT_FALSE(BcryptCheck(withNul, *plain));
  EXPECT_FALSE(BcryptCheck(std::string("abc\0", 4), *plain));
}

TEST(BcryptHash, CostOutOfRangeIsAnError) {
  EXPECT_FALSE(BcryptHash("pw", 3).ok());
  EXPECT_FALSE(BcryptHash("pw", 32).ok());
}

}  // namespace
}  // namespace quorrel::security
