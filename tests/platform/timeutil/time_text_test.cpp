/*
 * Checks the text forms of durations and of HTTP dates, the latter in both directions as seconds
 * since the start of 1970. The formatters append to the caller's string, so the date test clears
 * it between uses. The parser returns an empty optional for text it refuses.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/timeutil/duration_text.hpp"
#include "platform/timeutil/http_date.hpp"

namespace quorrel::timeutil {
namespace {

using namespace std::chrono_literals;

TEST(DurationText, Forms) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {850ns, "850ns"},
      {999ns, "999ns"},
      {1000ns, "1\u00B5s"},
      {12500ns, "12.5\u00B5s"},
      {999999ns, "999.999\u00B5s"},
      {1ms, "1ms"},
      {1234567ns, "1.234567ms"},
      {1s, "1s"},
      {2s, "2s"},
      {1500ms, "1.5s"},
      {1s + 1ns, "1.000000001s"},
      {59s, "59s"},
      {90250ms, "1m30.25s"},
      {1h, "1h0m0s"},
      {1h + 1s, "1h0m1s"},
      {26h + 3min + 4s, "26h3m4s"},
      {-1500ns, "-1.5\u00B5s"},
      {-2s, "-2s"},
  };
  // For example, 90250 ms is one minute and 30.25 seconds: the fraction drops its trailing zeros.
  // From one hour up, zero minutes and seconds are still written, and hours run past 24 instead of
  // turning into days.
  for (const Case& c : cases) {
    std::string out = "|";
    AppendDuration(out, c.d);
    EXPECT_EQ(out, "|" + std::string(c.text)) << c.d.count();
  }
}

TEST(HTTPDate, FormatsAndParsesAllThreeForms) {
  std::string text;
  AppendHTTPDate(text, 784111777);
  EXPECT_EQ(text, "Sun, 06 Nov 1994 08:49:37 GMT");
  text.clear();
  AppendHTTPDate(text, 0);
  EXPECT_EQ(text, "Thu, 01 Jan 1970 00:00:00 GMT");
  // Early years keep four digits, so the text parses back.
  text.clear();
  AppendHTTPDate(text, -30678016223);
  EXPECT_EQ(text, "Tue, 07 Nov 0997 08:49:37 GMT");
  EXPECT_EQ(ParseHTTPDate(text), -30678016223);

  struct Case {
    const char* in;
    std::optional<std::int64_t> out;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Wed, 31 Dec 2025 23:59:59 GMT", 1767225599},
      {"Thu, 01-Jan-70 00:00:00 GMT", std::nullopt},  // RFC 850 day names are long
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Mon, 29 Feb 2100 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  // The refused rows probe the calendar as well as the layout: 2000 is a leap year because 400
  // divides it, while 2100 is not, so its 29 February fails. A two-digit year 94 is read as 1994
  // and 70 as 1970.
  for (const Case& c : cases)
    EXPECT_EQ(ParseHTTPDate(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quorrel::timeutil
