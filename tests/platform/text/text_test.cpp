/*
 * Checks the text helpers: ASCII case and trimming, quoting with escapes, counting code points and
 * writing a buffer to a file descriptor. Bytes outside ASCII are the recurring concern. The case
 * functions pass them through, while quoting and counting decode UTF-8 and treat each byte of an
 * invalid sequence on its own.
 */
#include "platform/text/text.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string_view>

namespace quorrel::text {
namespace {

TEST(AsciiTest, CaseAndTrimLeaveOtherBytesAlone) {
  // The bytes c3 89 are a capital É in UTF-8; they stay as they are because only A to Z are
  // folded.
  EXPECT_EQ(ToLowerAscii("Content-TYPE 09 \xc3\x89"), "content-type 09 \xc3\x89");
  EXPECT_EQ(ToUpperAscii("release-1 \xc3\xa9"), "RELEASE-1 \xc3\xa9");
  // '@' (0x40) and '`' (0x60) differ only in the bit that separates upper from lower case, so a
  // comparison that merely ignored that bit would call "a@" and "A`" equal.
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
  for (const Case& c : cases)
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " " << c.b;
  EXPECT_EQ(TrimSpacesAndTabs(" \t a b\t "), "a b");
  // Line breaks are not trimmed, and at the ends they shield the spaces inside them.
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
  AppendQuoted(out, "\u0085\u00a0\u2028", Hidden::C1Controls);
  // Only U+0085 lies in the C1 range, 0x80 to 0x9f. U+00A0 is just past it and stays, as does
  // U+2028.
  EXPECT_EQ(out, "\"\\u0085\u00a0\u2028\"");
}

TEST(Utf8Test, CountCodePointsCountsEachInvalidByteAsOne) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  // The third case is 1 + 2 + 3 + 4 = 10 bytes for 4 code points.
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

TEST(WriteAllTest, WritesEverythingAndReportsTheError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // More than one read's worth of data, yet below the usual 64 KiB pipe capacity on Linux; a block
  // beyond the capacity would hang WriteAll, as nobody reads until it returns.
  const std::string data(10000, 'x');
  EXPECT_EQ(WriteAll(fds[1], data), 0);
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  // read returns 0 only once the write end is closed, so the close above is what ends this loop.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(got, data);
  EXPECT_EQ(WriteAll(fds[1], "closed"), EBADF);
}

}  // namespace
}  // namespace quorrel::text
