/*
 * Feeds JSON texts to Decode and checks either the exact failure message or the value that was
 * built. Most tests are tables of input and expected result run through one loop, and failureOf
 * turns an outcome into a string so that failures can be compared directly. Where a result is
 * easier to judge as text, or must survive a round trip, the decoded value goes back through
 * Encode. Together the cases fix the syntax errors, the depth cap, the end of the first value,
 * string unescaping and number conversion.
 */
#include "platform/json/decoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/json/encode.hpp"
#include "platform/json/value.hpp"

namespace quorrel::json {
namespace {

// A text that decodes gives the marker "<decoded>", so an unexpected success shows up as a
// mismatch instead of reading the error of a good result.
std::string failureOf(std::string_view text) {
  auto decoded = Decode(text);
  return decoded.ok() ? "<decoded>" : decoded.error().Message();
}

TEST(DecoderTest, SyntaxFailureTexts) {
  struct Case {
    // A std::string, because one body is a single NUL byte, which a C string would cut to nothing.
    std::string body;
    const char* failure;
  };
  // Input that stops too early is told apart from a wrong byte: "1." ends inside a number and
  // gives "unexpected EOF", while "[1.]" names the ']'. In "[01]" the 0 is already a whole number,
  // so the 1 is reported as following an array element. A byte of 0x80 or more is shown as the
  // code point of the same value, one byte at a time: "\xc3\xa9" reports U+00C3, written in UTF-8
  // as c3 83.
  const Case cases[] = {
      {"", "EOF"},
      {" \t\r\n ", "EOF"},
      {R"({"username":)", "unexpected EOF"},
      {"{", "unexpected EOF"},
      {R"({"a")", "unexpected EOF"},
      {R"({"a":1)", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {R"("abc)", "unexpected EOF"},
      {R"("\)", "unexpected EOF"},
      {R"("\u12)", "unexpected EOF"},
      {"tr", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"1e", "unexpected EOF"},
      {"1e+", "unexpected EOF"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"({"a":})", "invalid character '}' looking for beginning of value"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\U0041")", "invalid character 'U' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"-.5", "invalid character '.' in numeric literal"},
      {"1.a", "invalid character 'a' after decimal point in numeric literal"},
      {"[1.]", "invalid character ']' after decimal point in numeric literal"},
      {"1ea", "invalid character 'a' in exponent of numeric literal"},
      {"1e+a", "invalid character 'a' in exponent of numeric literal"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"[trux]", "invalid character 'x' in literal true (expecting 'e')"},
      {"fAlse", "invalid character 'A' in literal false (expecting 'a')"},
      {"fa", "unexpected EOF"},
      {"falz", "invalid character 'z' in literal false (expecting 's')"},
      {"fals0", "invalid character '0' in literal false (expecting 'e')"},
      {"nil", "invalid character 'i' in literal null (expecting 'u')"},
      {"nuL", "invalid character 'L' in literal null (expecting 'l')"},
      {"nulL", "invalid character 'L' in literal null (expecting 'l')"},
      // How the offending byte is shown.
      {"'", "invalid character '\\'' looking for beginning of value"},
      {"\"", "unexpected EOF"},
      {"[\"a\"\"", "invalid character '\"' after array element"},
      {"\\", "invalid character '\\\\' looking for beginning of value"},
      {std::string(1, '\0'), "invalid character '\\x00' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"\x7f", "invalid character '\\x7f' looking for beginning of value"},
      {"\x0b", "invalid character '\\v' looking for beginning of value"},
      {"\x80", "invalid character '\\u0080' looking for beginning of value"},
      {"\xa0", "invalid character '\\u00a0' looking for beginning of value"},
      {"\xc3\xa9", "invalid character '\xc3\x83' looking for beginning of value"},
      {"\xff", "invalid character '\xc3\xbf' looking for beginning of value"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureOf(c.body), c.failure) << c.body;
}

TEST(DecoderTest, DepthIsCappedAtTenThousand) {
  // Exactly 10000 open arrays are still accepted, and encoding the result must give the same 20000
  // characters back.
  const std::string deepest = std::string(10000, '[') + std::string(10000, ']');
  const auto decoded = Decode(deepest);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(Encode(*decoded).value(), deepest);

  // The bracket that goes too deep is reported as soon as it is met, before the decoder can notice
  // that the text is never closed. One bracket fewer, as in the last of these three checks, gives
  // the plain end-of-input error.
  EXPECT_EQ(failureOf(std::string(10001, '[')), "invalid character '[' exceeded max depth");
  EXPECT_EQ(failureOf(std::string(10000, '[') + "{"), "invalid character '{' exceeded max depth");
  EXPECT_EQ(failureOf(std::string(10000, '[')), "unexpected EOF");
  // Each pass opens one more object as the value of "a", so the 10001st brace is the one refused.
  // Objects and arrays count towards the same limit.
  std::string objects;
  for (int i = 0; i < 10001; ++i)
    objects += R"({"a":)";
  EXPECT_EQ(failureOf(objects), "invalid character '{' exceeded max depth");
}

TEST(DecoderTest, OnlyTheFirstValueIsRead) {
  struct Case {
    const char* body;
    const char* json;
  };
  // A leading zero ends the number, so "01" decodes as 0 and the 1 is left unread, whereas inside
  // an array the same digits are an error. Text after the first value isn't checked at all, not
  // even an unclosed "[2".
  const Case cases[] = {
      {R"({"a":1}garbage)", R"({"a":1})"},
      {"[1] [2", "[1]"},
      {"5x", "5"},
      {"01", "0"},
      {"-0", "-0"},
      {"  true false", "true"},
      {"nullnull", "null"},
      {"\"a\"\"b\"", R"("a")"},
      {"1.5e3,", "1500"},
  };
  for (const Case& c : cases) {
    const auto decoded = Decode(c.body);
    ASSERT_TRUE(decoded.ok()) << c.body;
    // Comparing the encoded text rather than the number also catches a lost sign: "-0" must stay
    // "-0".
    EXPECT_EQ(Encode(*decoded).value(), c.json);
  }
}

TEST(DecoderTest, BuildsValues) {
  const auto decoded = Decode(R"( {"b":1,"a":[true,null,"x",-1.5e3,{}],"a":2, "c":{"d":[]}} )");
  ASSERT_TRUE(decoded.ok());
  const Value& v = *decoded;
  ASSERT_TRUE(v.IsObject());
  // Four members are written but "a" appears twice, so three remain.
  EXPECT_EQ(v.AsObject().size(), 3u);
  // The later of two equal names wins.
  ASSERT_NE(v.Find("a"), nullptr);
  EXPECT_EQ(v.Find("a")->AsNumber(), 2.0);
  EXPECT_EQ(v.Find("b")->AsNumber(), 1.0);
  EXPECT_TRUE(v.Find("c")->Find("d")->IsArray());
  EXPECT_EQ(v.Find("missing"), nullptr);

  const auto list = Decode(R"([true,null,"x",-1.5e3,{},0.1])");
  ASSERT_TRUE(list.ok());
  // Built from C++ values, not decoded, so the comparison doesn't depend on the decoder being
  // right twice. -1.5e3 must equal the plain integer -1500.
  const Value expected(Value::Array{true, nullptr, "x", -1500, Value::Object{}, 0.1});
  EXPECT_EQ(*list, expected);
  EXPECT_EQ(Decode("42")->AsNumber(), 42.0);
  EXPECT_TRUE(Decode("null")->IsNull());
}

TEST(DecoderTest, UnescapesStrings) {
  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      // Surrogate escapes that are not a proper pair become U+FFFD.
      {R"("\ud83d")", "\xef\xbf\xbd"},
      {R"("\ud83dx")", "\xef\xbf\xbdx"},
      {R"("\ud83d\u0041")",
       "\xef\xbf\xbd"
       "A"},
      {R"("\ude00\ud83d")", "\xef\xbf\xbd\xef\xbf\xbd"},
      {R"("\ud83d\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      // Raw UTF-8 is kept; invalid bytes become U+FFFD one by one.
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
      {"\"a\xff\xfe"
       "b\"",
       "a\xef\xbf\xbd\xef\xbf\xbd"
       "b"},
      {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"\x7f\"", "\x7f"},
  };
  for (const Case& c : cases) {
    const auto decoded = Decode(c.body);
    ASSERT_TRUE(decoded.ok()) << c.body;
    EXPECT_EQ(decoded->AsString(), c.text) << c.body;
  }
  // Member names are unescaped the same way.
  EXPECT_NE(Decode(R"({"\u0061b":1})")->Find("ab"), nullptr);
}

// A number too large for a double fails with its literal quoted as written, sign included, whether
// it stands alone or inside an array.
TEST(DecoderTest, NumbersBeyondDoubleFail) {
  EXPECT_EQ(failureOf("1e999"), "cannot decode number 1e999 into a value of type double");
  EXPECT_EQ(failureOf("[-1e400]"), "cannot decode number -1e400 into a value of type double");
  // A syntax error later in the text still wins over the number.
  EXPECT_EQ(failureOf("[1e999,x]"), "invalid character 'x' looking for beginning of value");
  // Underflow is not an error: the nearest double is zero or subnormal.
  EXPECT_EQ(Decode("1e-999")->AsNumber(), 0.0);
  // 5e-324 rounds to the smallest subnormal double and must not be flushed to zero.
  EXPECT_GT(Decode("5e-324")->AsNumber(), 0.0);
  EXPECT_EQ(Decode("123456789012345678901234567890")->AsNumber(), 1.2345678901234568e29);
}

TEST(DecoderTest, IntegerLiteralsReadAsTheNearestDouble) {
  // Short integers take a path of their own; both sides of its length limit must agree with the
  // general conversion.
  const char* literals[] = {"0",
                            "7",
                            "-42",
                            "999999999999999",
                            "-999999999999999",
                            "1000000000000000",
                            "9007199254740993",
                            "-9223372036854775809",
                            "18446744073709551616"};
  // The list goes from 15 digits to 16, then to 9007199254740993, which is 2^53 + 1 and has no
  // double of its own, and on to values just outside the signed and unsigned 64-bit ranges.
  for (const char* literal : literals) {
    const auto decoded = Decode(literal);
    ASSERT_TRUE(decoded.ok()) << literal;
    // strtod serves as the reference, and the comparison is exact, with no tolerance.
    EXPECT_EQ(decoded->AsNumber(), std::strtod(literal, nullptr)) << literal;
  }
  // Zero and minus zero compare equal, so only the sign bit can tell them apart.
  EXPECT_TRUE(std::signbit(Decode("-0")->AsNumber()));
  EXPECT_FALSE(std::signbit(Decode("0")->AsNumber()));
}

TEST(DecoderTest, ValuesRoundTripThroughTheWriter) {
  // The last body holds a lone surrogate. The first decode already turns it into U+FFFD, which
  // must then survive unchanged.
  const char* bodies[] = {
      R"({"user_id":42,"username":"a<b>","exp":1.7e9,"nested":{"list":[1,-0.5,"\u2028"]}})",
      R"([0.1,1e-7,1e21,-9007199254740993,"\ud83d\ude00\u0000"])",
      R"("\ud800")",
  };
  for (const char* body : bodies) {
    const auto first = Decode(body);
    ASSERT_TRUE(first.ok()) << body;
    const auto text = Encode(*first);
    ASSERT_TRUE(text.ok());
    const auto second = Decode(*text);
    ASSERT_TRUE(second.ok()) << *text;
    EXPECT_EQ(*first, *second) << *text;
  }
}

}  // namespace
}  // namespace quorrel::json
