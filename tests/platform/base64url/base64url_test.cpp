#include "platform/base64url/base64url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorrel::base64url {
namespace {

TEST(Base64Url, EncodesWithoutPadding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      // The two characters that differ from standard base64.
      {std::string("\xfb\xff\xbf", 3), "-_-_"},
      {std::string("\0\0", 2), "AAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.bytes), c.text);
    std::string decoded;
    ASSERT_TRUE(Decode(c.text, decoded)) << c.text;
    EXPECT_EQ(decoded, c.bytes) << c.text;
  }
}

TEST(Base64Url, AppendsToExistingText) {
  std::string out = "head.";
  Append(out, "foo");
  EXPECT_EQ(out, "head.Zm9v");
  ASSERT_TRUE(Decode("YmFy", out));
  EXPECT_EQ(out, "head.Zm9vbar");
}

TEST(Base64Url, Refusals) {
  const char* refused[] = {
      "Zg==",   // padding
      "Zm8=",   // padding
      "Zg=",    // stray padding
      "Z",      // one character over
      "Zm9vY",  // one character over after a full group
      "Zm+v",   // standard-alphabet character
      "Zm/v",   // standard-alphabet character
      "Zm9 v",  // space
      "Zm9\nv",
      "Zm9.",     // the segment separator
      "Zm9vY!",   // a bad character in a trailing pair
      "Zm9vYm!",  // a bad character in a trailing triple
      "Zm9v!m",
  };
  for (const char* text : refused) {
    std::string out;
    EXPECT_FALSE(Decode(text, out)) << text;
  }
  std::string withNul;
  EXPECT_FALSE(Decode(std::string_view("Zm\0v", 4), withNul));
}

TEST(Base64Url, AcceptsNonzeroUnusedBits) {
  // The canonical forms are "Zg" and "Zm8"; these carry set bits beyond the last whole byte.
  struct Case {
    const char* text;
    const char* bytes;
  };
  const Case cases[] = {{"Zh", "f"}, {"Zj", "f"}, {"Zm9", "fo"}, {"Zm-", "fo"}};
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(Decode(c.text, out)) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace quorrel::base64url
