/*
 * Checks that Quote wraps text in double quotes and escapes what is not printable. One table of
 * inputs and exact outputs is run row by row.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "platform/format/quote.hpp"

namespace quorrel::format {
namespace {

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

}  // namespace
}  // namespace quorrel::format
