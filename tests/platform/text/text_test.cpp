/*
 * Pins down the text helpers byte by byte: ASCII case mapping and trimming, quoting with escapes,
 * code point counting, padding, number formatting, and writing to a descriptor. Tables of inputs
 * and expected results drive the checks, and a failure prints the input or the name of its case.
 * The Append helpers add to a string the caller owns, so several tests start from a string that is
 * not empty, or carry one through several calls, to show that earlier content stays.
 */
#include "platform/text/text.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace quorrel::text {
namespace {

TEST(AsciiTest, CaseAndTrimLeaveOtherBytesAlone) {
  EXPECT_EQ(ToLowerAscii("Content-TYPE 09 \xc3\x89"), "content-type 09 \xc3\x89");
  EXPECT_EQ(ToUpperAscii("release-1 \xc3\xa9"), "RELEASE-1 \xc3\xa9");
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Authorization", "authorization", true},
      {"", "", true},
      {"ETag", "ETAG", true},
      {"ETag", "ETa", false},
      {"a@", "A`", false},
      {"\xc3\x89", "\xc3\xa9", false},
  };
  // "a@" and "A`" are the trap here: '@' is 0x40 and '`' is 0x60, which differ by the same 0x20 as
  // a letter's two cases, so a comparison that merely ignored that bit would call them equal. The
  // last pair differs by 0x20 in a non-ASCII byte in the same way.
  for (const Case& c : cases)
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " " << c.b;
  EXPECT_EQ(TrimSpacesAndTabs(" \t a b\t "), "a b");
  // Trimming stops at the first byte that is neither space nor tab, so the newline and the
  // carriage return also protect the spaces inside them.
  EXPECT_EQ(TrimSpacesAndTabs("\n a \r"), "\n a \r");
  EXPECT_EQ(TrimSpacesAndTabs(" \t "), "");
}

TEST(QuoteTest, Escapes) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view want;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain ASCII", "KEY = value!", R"("KEY = value!")"},
      {"named escapes", "\a\b\f\n\r\t\v\\\"", R"("\a\b\f\n\r\t\v\\\"")"},
      {"other control bytes", "\x00\x1f\x7f"sv, R"("\x00\x1f\x7f")"},
      {"single quote kept", "'", R"("'")"},
      {"printable non-ASCII kept", "\u00e9\u65e5\U0001F600", "\"\u00e9\u65e5\U0001F600\""},
      {"invalid byte", "a\xffz", R"("a\xffz")"},
      {"truncated sequence", "\xc3", R"("\xc3")"},
      {"lead byte before ASCII", "\xc3(", R"("\xc3(")"},
      {"overlong encoding", "\xc0\xaf", R"("\xc0\xaf")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"no-break space", "\u00a0", R"("\u00a0")"},
      {"next line", "\u0085", R"("\u0085")"},
      {"zero-width space", "\u200b", R"("\u200b")"},
      {"byte order mark", "\ufeff", R"("\ufeff")"},
      {"line separator", "\u2028", R"("\u2028")"},
      {"private use", "\ue000", R"("\ue000")"},
      {"beyond the basic plane", "\U000E0001", R"("\U000e0001")"},
      {"noncharacter", "\U0001FFFE", R"("\U0001fffe")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.text), c.want);
  }
}

TEST(QuoteTest, C1ControlsOnlyHidesTheC1Range) {
  std::string out;
  AppendQuoted(out, "a\"b\\c\n\x01\x7f\xff é\u2028", Hidden::C1Controls);
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\x01\\x7f\\xff é\u2028\"");
  // The same text hides more when quoted for messages.
  EXPECT_EQ(Quote("\u0085\u00a0\u2028"), R"("\u0085\u00a0\u2028")");
  out.clear();
  // U+0085 lies in the C1 range, U+0080 to U+009F, and is escaped; U+00A0 is the first code point
  // past it and stays as it is.
  AppendQuoted(out, "\u0085\u00a0\u2028", Hidden::C1Controls);
  EXPECT_EQ(out, "\"\\u0085\u00a0\u2028\"");
}

TEST(Utf8Test, CountCodePointsCountsEachInvalidByteAsOne) {
  struct Case {
    // An owning string, so that the case of a single NUL keeps its length of 1.
    std::string text;
    std::size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 4},  // one to four bytes each
      {"\xc3\xa9\xf0\x9f\x8c\x8d\xe2\x80\xa2", 3},
      {"\xff\xfe", 2},
      {"a\xff\xc3", 3},     // a stray byte and a truncated sequence
      {"\xed\xa0\x80", 3},  // a UTF-16 surrogate is three invalid bytes
      {std::string(1, '\0'), 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CountCodePoints(c.text), c.count) << c.text;
}

TEST(PaddingTest, FillsToTheWidthInCodePointsAndKeepsALongerTextWhole) {
  struct Case {
    std::string_view text;
    std::size_t columns;
    std::string_view right, left;
  };
  // Width is counted in code points: the text with two two-byte letters has five bytes but three
  // code points, so width 5 still adds two spaces. Counting bytes would add none.
  const Case cases[] = {
      {"GET", 7, "GET    ", "    GET"},
      {"", 3, "   ", "   "},
      {"abc", 3, "abc", "abc"},
      {"abcdef", 3, "abcdef", "abcdef"},
      {"\xc3\xa9t\xc3\xa9", 5, "\xc3\xa9t\xc3\xa9  ", "  \xc3\xa9t\xc3\xa9"},  // two-byte letters
      {"\xf0\x9f\x8c\x8d", 2, "\xf0\x9f\x8c\x8d ", " \xf0\x9f\x8c\x8d"},
      {"a\xff", 4, "a\xff  ", "  a\xff"},  // an invalid byte is one column
  };
  for (const Case& c : cases) {
    // The bracket shows that only the appended text counts toward the width: "GET" at width 7 gets
    // four spaces, not three.
    std::string right = "[", left = "[";
    AppendPaddedRight(right, c.text, c.columns);
    AppendPaddedLeft(left, c.text, c.columns);
    EXPECT_EQ(right, "[" + std::string(c.right)) << c.text;
    EXPECT_EQ(left, "[" + std::string(c.left)) << c.text;
  }
}

TEST(DigitsTest, HexadecimalAndDecimal) {
  struct HexCase {
    std::uint64_t value;
    int digits;
    HexLetters letters;
    std::string_view text;
  };
  const HexCase hex[] = {
      {0x0, 2, HexLetters::Lower, "00"},
      {0xA, 2, HexLetters::Lower, "0a"},
      {0xAF, 2, HexLetters::Upper, "AF"},
      {0x1F600, 8, HexLetters::Lower, "0001f600"},
      {0xFFFD, 4, HexLetters::Lower, "fffd"},
      {0x12345, 4, HexLetters::Lower, "2345"},  // only the low digits
      {0xFFFFFFFFFFFFFFFF, 16, HexLetters::Upper, "FFFFFFFFFFFFFFFF"},
  };
  for (const HexCase& c : hex) {
    std::string out = "x";
    AppendHex(out, c.value, c.digits, c.letters);
    EXPECT_EQ(out, "x" + std::string(c.text)) << c.value;
  }
  // Only the low four bits choose the digit, so 0x3C gives the digit for 0xC.
  EXPECT_EQ(HexDigit(0x3C), 'c');
  EXPECT_EQ(HexDigit(0xB, HexLetters::Upper), 'B');

  std::string out;
  // Edge values: zero still needs one digit, the lowest signed value has no positive counterpart
  // in its own type, and the highest unsigned one does not fit a signed type.
  AppendDecimal(out, 0);
  out += ' ';
  AppendDecimal(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  AppendDecimal(out, std::numeric_limits<std::uint64_t>::max());
  out += ' ';
  AppendDecimal(out, -42);
  EXPECT_EQ(out, "0 -9223372036854775808 18446744073709551615 -42");
}

TEST(WriteAllTest, WritesEverythingAndReportsTheError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Nobody reads until the write has returned, so the data has to fit in the pipe's buffer, or a
  // blocking write would hang the test.
  const std::string data(10000, 'x');
  EXPECT_EQ(WriteAll(fds[1], data), 0);
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  // The loop ends when read returns 0, which happens only because the write end was closed first.
  // With a 4096-byte buffer the 10000 bytes take at least three reads.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(got, data);
  // The descriptor number is stale by now, and the error comes back as the errno value itself
  // rather than as -1.
  EXPECT_EQ(WriteAll(fds[1], "closed"), EBADF);
}

}  // namespace
}  // namespace quorrel::text
