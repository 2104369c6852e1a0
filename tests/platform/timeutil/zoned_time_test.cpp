/*
 * Checks ZonedTime, an instant paired with an offset from UTC, and the date helpers around it.
 * Values are built from Unix seconds or civil fields and read back as text, fields or seconds.
 * Comparison looks at the instant alone, while the text and civil forms follow the offset. Tests
 * of the local offset set TZ through ScopedZone, which changes it for the whole process until the
 * object is destroyed.
 */
#include "platform/timeutil/zoned_time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

namespace quorrel::timeutil {
namespace {

constexpr std::int32_t kHour = 3600;

// 2024-03-05T16:39:28Z
constexpr std::int64_t kSample = 1709656768;

TEST(ZonedTimeTest, ZeroValueIsFirstOfJanuaryYearOne) {
  const ZonedTime zero;
  EXPECT_EQ(zero.Rfc3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.SqlText(), "0001-01-01 00:00:00Z");
  // From 0001-01-01 to 1970-01-01 are 719162 days, and 719162 * 86400 = 62135596800.
  EXPECT_EQ(zero.UnixSeconds(), -62135596800);
  EXPECT_EQ(ZonedTime::FromUnix(-62135596800), zero);
  EXPECT_NE(ZonedTime::FromUnix(0), zero);
}

TEST(ZonedTimeTest, TextForms) {
  struct Case {
    std::int64_t nanos;
    // Seconds east of UTC; west is negative.
    std::int32_t offset;
    const char* json;
    const char* sql;
  };
  // Trailing zeros of the fraction are dropped: 120'000'000 ns print as .12, and 0 prints no point
  // at all. The offset moves the wall clock, so 16:39:28Z at +3 h reads 19:39:28+03:00, and at -17
  // h it reads 23:39:28 on the day before.
  const Case cases[] = {
      {120'000'000, 0, "2024-03-05T16:39:28.12Z", "2024-03-05 16:39:28.12Z"},
      {120'000'000, 3 * kHour, "2024-03-05T19:39:28.12+03:00", "2024-03-05 19:39:28.12+03:00"},
      {0, 0, "2024-03-05T16:39:28Z", "2024-03-05 16:39:28Z"},
      {1, 0, "2024-03-05T16:39:28.000000001Z", "2024-03-05 16:39:28.000000001Z"},
      {123'456'000, 0, "2024-03-05T16:39:28.123456Z", "2024-03-05 16:39:28.123456Z"},
      {999'999'999, 0, "2024-03-05T16:39:28.999999999Z", "2024-03-05 16:39:28.999999999Z"},
      // West of Greenwich the wall clock falls on the previous day.
      {0, -17 * kHour, "2024-03-04T23:39:28-17:00", "2024-03-04 23:39:28-17:00"},
      {0, 5 * kHour + 30 * 60, "2024-03-05T22:09:28+05:30", "2024-03-05 22:09:28+05:30"},
      {0, -(9 * kHour + 30 * 60), "2024-03-05T07:09:28-09:30", "2024-03-05 07:09:28-09:30"},
  };
  for (const Case& c : cases) {
    const ZonedTime t = ZonedTime::FromUnix(kSample, c.nanos, c.offset);
    EXPECT_EQ(t.Rfc3339(), c.json);
    EXPECT_EQ(t.SqlText(), c.sql);
  }
  // The argument false leaves out the fraction, here 5 ns that would otherwise print as
  // .000000005.
  EXPECT_EQ(ZonedTime::FromUnix(kSample, 5, 2 * kHour).Rfc3339(false), "2024-03-05T18:39:28+02:00");
}

TEST(ZonedTimeTest, TextFormsOfEveryFractionLengthYearWidthAndOffsetSize) {
  struct Case {
    CivilTime civil;
    std::int32_t offset;
    const char* json;
  };
  // An offset of 59 s prints as +00:00 and not as Z, so Z depends on the offset itself being zero
  // and not on its printed digits. The last offset comes to -2147483640 s, the largest count of
  // whole minutes that 32 bits can hold, and tries the buffer with six hour digits.
  const Case cases[] = {
      // Each fraction length, trailing zeros dropped wherever they fall.
      {{2024, 3, 5, 16, 39, 28, 100'000'000}, 0, "2024-03-05T16:39:28.1Z"},
      {{2024, 3, 5, 16, 39, 28, 123'000'000}, 0, "2024-03-05T16:39:28.123Z"},
      {{2024, 3, 5, 16, 39, 28, 123'400'000}, 0, "2024-03-05T16:39:28.1234Z"},
      {{2024, 3, 5, 16, 39, 28, 123'450'000}, 0, "2024-03-05T16:39:28.12345Z"},
      {{2024, 3, 5, 16, 39, 28, 100'050'000}, 0, "2024-03-05T16:39:28.10005Z"},
      {{2024, 3, 5, 16, 39, 28, 123'456'700}, 0, "2024-03-05T16:39:28.1234567Z"},
      {{2024, 3, 5, 16, 39, 28, 12'345'670}, 0, "2024-03-05T16:39:28.01234567Z"},
      {{2024, 3, 5, 16, 39, 28, 900'000'009}, 0, "2024-03-05T16:39:28.900000009Z"},
      // Years below 1000 keep four digits.
      {{5, 6, 7, 8, 9, 10, 0}, 0, "0005-06-07T08:09:10Z"},
      {{999, 12, 31, 23, 59, 59, 0}, 0, "0999-12-31T23:59:59Z"},
      {{1000, 1, 1, 0, 0, 0, 0}, 0, "1000-01-01T00:00:00Z"},
      // Offsets: seconds of an offset are not shown; an offset of 100 hours or more (which no
      // zone has) still prints all its hour digits.
      {{2024, 3, 5, 16, 39, 28, 0}, 14 * kHour, "2024-03-05T16:39:28+14:00"},
      {{2024, 3, 5, 16, 39, 28, 0}, -(12 * kHour), "2024-03-05T16:39:28-12:00"},
      {{2024, 3, 5, 16, 39, 28, 0}, 5 * kHour + 30 * 60 + 15, "2024-03-05T16:39:28+05:30"},
      {{2024, 3, 5, 16, 39, 28, 0}, 59, "2024-03-05T16:39:28+00:00"},
      {{2024, 3, 5, 16, 39, 28, 0}, -60, "2024-03-05T16:39:28-00:01"},
      {{2024, 3, 5, 16, 39, 28, 0}, 99 * kHour + 59 * 60, "2024-03-05T16:39:28+99:59"},
      {{2024, 3, 5, 16, 39, 28, 0}, -(100 * kHour), "2024-03-05T16:39:28-100:00"},
      {{2024, 3, 5, 16, 39, 28, 987'654'321},
       -(596523 * kHour + 14 * 60),
       "2024-03-05T16:39:28.987654321-596523:14"},
  };
  for (const Case& c : cases) {
    const ZonedTime t = ZonedTime::FromCivil(c.civil, c.offset);
    EXPECT_EQ(t.Rfc3339(), c.json);
    // The buffer has exactly the declared maximum length. FormatRfc3339 returns the number of
    // characters written, and the string is built from that count, so no terminator is relied on.
    char buf[ZonedTime::kMaxRfc3339Length];
    EXPECT_EQ(std::string(buf, t.FormatRfc3339(buf)), c.json);
    std::string sql = c.json;
    // The two forms differ only in the separator. It sits at index 10 because every year in this
    // table prints as four digits.
    sql[10] = ' ';
    EXPECT_EQ(t.SqlText(), sql);
  }
  char buf[ZonedTime::kMaxRfc3339Length];
  // Years 10000 and -1 do not fit four digits, which is reported as a length of 0.
  EXPECT_EQ(ZonedTime::FromCivil({10000, 1, 1, 0, 0, 0, 0}).FormatRfc3339(buf), 0u);
  EXPECT_EQ(ZonedTime::FromCivil({-1, 12, 31, 0, 0, 0, 0}).FormatRfc3339(buf), 0u);
}

TEST(ZonedTimeTest, OffsetChangesTheWallClockNotTheInstant) {
  const ZonedTime utc = ZonedTime::FromUnix(kSample, 0, 0);
  const ZonedTime east = utc.In(3 * kHour);
  EXPECT_EQ(utc, east);
  EXPECT_EQ(east.Offset(), 3 * kHour);
  EXPECT_EQ(east.Civil().hour, 19);
  // One nanosecond decides the order, although the later instant has the earlier wall clock at -1
  // h: 15:39:28 against 16:39:28.
  EXPECT_LT(utc, ZonedTime::FromUnix(kSample, 1, -kHour));
}

TEST(ZonedTimeTest, CivilFieldsRoundTripAcrossTheCalendar) {
  // Leap days, century rules, the Unix epoch and both ends of the JSON range.
  const CivilTime dates[] = {
      {1970, 1, 1, 0, 0, 0, 0},      {2000, 2, 29, 12, 0, 0, 0},
      {1900, 2, 28, 23, 59, 59, 0},  {1900, 3, 1, 0, 0, 0, 0},
      {2024, 12, 31, 23, 59, 59, 7}, {1, 1, 1, 0, 0, 0, 0},
      {0, 3, 1, 0, 0, 0, 0},         {9999, 12, 31, 23, 59, 59, 999999999},
      {-44, 3, 15, 12, 0, 0, 0},     {2100, 2, 28, 0, 0, 0, 0},
  };
  // Each date goes to an instant and back, compared field by field so that a failure names the
  // field. Years 0 and -44 show that the calendar runs on backwards past year one, with a year 0
  // in between.
  for (const CivilTime& d : dates) {
    const CivilTime back = ZonedTime::FromCivil(d, 0).Civil();
    EXPECT_EQ(back.year, d.year);
    EXPECT_EQ(back.month, d.month);
    EXPECT_EQ(back.day, d.day);
    EXPECT_EQ(back.hour, d.hour);
    EXPECT_EQ(back.minute, d.minute);
    EXPECT_EQ(back.second, d.second);
    EXPECT_EQ(back.nanosecond, d.nanosecond);
  }
  EXPECT_EQ(ZonedTime::FromCivil({1970, 1, 1, 0, 0, 0, 0}).UnixSeconds(), 0);
  EXPECT_EQ(ZonedTime::FromCivil({2024, 3, 5, 16, 39, 28, 0}).UnixSeconds(), kSample);
  // Civil fields are read as the wall clock at the given offset, so the offset is subtracted:
  // 19:39:28 at +3 h is 16:39:28 UTC.
  EXPECT_EQ(ZonedTime::FromCivil({2024, 3, 5, 19, 39, 28, 0}, 3 * kHour).UnixSeconds(), kSample);
  // Out-of-range fields carry over.
  EXPECT_EQ(ZonedTime::FromCivil({2023, 13, 1, 0, 0, 0, 0}).Rfc3339(), "2024-01-01T00:00:00Z");
  // Day 0 is the day before the 1st, so 0 March 2024 is the leap day; month 13 above likewise
  // becomes January of the next year.
  EXPECT_EQ(ZonedTime::FromCivil({2024, 3, 0, 0, 0, 0, 0}).Rfc3339(), "2024-02-29T00:00:00Z");
}

TEST(ZonedTimeTest, JsonFormCoversYearsZeroToNineThousandNineHundredNinetyNine) {
  // The x shows that AppendRfc3339 adds to the string, and that it leaves the earlier content
  // untouched when it refuses a year.
  std::string out = "x";
  EXPECT_TRUE(ZonedTime::FromCivil({0, 1, 1, 0, 0, 0, 0}).AppendRfc3339(out));
  EXPECT_EQ(out, "x0000-01-01T00:00:00Z");
  for (const std::int64_t year : {std::int64_t{-1}, std::int64_t{10000}}) {
    out = "x";
    EXPECT_FALSE(ZonedTime::FromCivil({year, 1, 1, 0, 0, 0, 0}).AppendRfc3339(out));
    EXPECT_EQ(out, "x");
  }
  // An offset can push the wall clock out of range even when the instant is inside it.
  EXPECT_FALSE(ZonedTime::FromCivil({9999, 12, 31, 23, 0, 0, 0}).In(2 * kHour).AppendRfc3339(out));
  // SqlText has no such limit on the year: it prints a fifth digit, or a minus sign before the
  // four digits.
  EXPECT_EQ(ZonedTime::FromCivil({10000, 1, 1, 0, 0, 0, 0}).SqlText(), "10000-01-01 00:00:00Z");
  EXPECT_EQ(ZonedTime::FromCivil({-1, 1, 1, 0, 0, 0, 0}).SqlText(), "-0001-01-01 00:00:00Z");
}

TEST(ZonedTimeTest, TruncateToUTCDayKeepsTheOffset) {
  struct Case {
    std::int32_t offset;
    const char* json;
  };
  // 2025-10-10T13:14:15.5Z, as in the examples of entries dated at different local offsets.
  const ZonedTime instant = ZonedTime::FromCivil({2025, 10, 10, 13, 14, 15, 500'000'000});
  // The day is cut at midnight UTC and not at local midnight, so 2025-10-10T00:00:00Z reads 02:00
  // at +2 h and 19:00 on the 9th at -5 h.
  const Case cases[] = {
      {0, "2025-10-10T00:00:00Z"},
      {2 * kHour, "2025-10-10T02:00:00+02:00"},
      {-5 * kHour, "2025-10-09T19:00:00-05:00"},
  };
  for (const Case& c : cases) {
    const ZonedTime day = instant.In(c.offset).TruncateToUTCDay();
    EXPECT_EQ(day.Rfc3339(), c.json);
    EXPECT_EQ(day.Offset(), c.offset);
  }
  // One second either side of midnight UTC gives days one apart.
  const ZonedTime before = ZonedTime::FromCivil({2025, 10, 9, 23, 59, 59, 0}).TruncateToUTCDay();
  const ZonedTime after = ZonedTime::FromCivil({2025, 10, 10, 0, 0, 0, 0}).TruncateToUTCDay();
  // 23:59:59 on the 9th goes down to the start of that day, while 00:00:00 on the 10th is already
  // a start and stays.
  EXPECT_EQ(after.UnixSeconds() - before.UnixSeconds(), 86400);
  // Before the Unix epoch the rounding is still downwards.
  EXPECT_EQ(ZonedTime::FromCivil({1969, 12, 31, 23, 0, 0, 0}).TruncateToUTCDay().Rfc3339(),
            "1969-12-31T00:00:00Z");
}

TEST(ZonedTimeTest, NowCarriesTheLocalOffset) {
  const ZonedTime now = ZonedTime::Now();
  // Looks the offset up for the very instant that Now returned, so a change of local offset
  // between the two calls cannot upset the comparison.
  EXPECT_EQ(now.Offset(), ZonedTime::LocalOffsetAt(now.UnixSeconds()));
  EXPECT_GT(now.UnixSeconds(), ZonedTime::FromCivil({2024, 1, 1, 0, 0, 0, 0}).UnixSeconds());
}

// Sets TZ for the life of the object and restores it afterwards.
class ScopedZone {
 public:
  // The environment belongs to the whole process, so no other thread may be reading it while an
  // object is made or destroyed. tzset makes the C library take up the new value.
  explicit ScopedZone(const char* zone) {
    // Copied at once, because the setenv below may invalidate the pointer from getenv.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A TZ that was not set is removed again and not set to an empty string, since the C library
  // tells the two apart.
  ~ScopedZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(ZonedTimeTest, LocalOffsetFollowsSummerTime) {
  // Central European rules, spelled out so that no time-zone database is needed: summer time
  // from the last Sunday of March, 01:00 UTC, to the last Sunday of October, 01:00 UTC.
  ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // In the zone string, the March change comes at the default hour, 02:00 at +1 h, and the October
  // change at 03:00 at +2 h. Both are 01:00 UTC, on 31 March and 27 October 2024.
  const std::int64_t springForward = ZonedTime::FromCivil({2024, 3, 31, 1, 0, 0, 0}).UnixSeconds();
  const std::int64_t fallBack = ZonedTime::FromCivil({2024, 10, 27, 1, 0, 0, 0}).UnixSeconds();
  // Checked one second before each change and at the change itself, which must already have the
  // new offset.
  EXPECT_EQ(ZonedTime::LocalOffsetAt(springForward - 1), kHour);
  EXPECT_EQ(ZonedTime::LocalOffsetAt(springForward), 2 * kHour);
  EXPECT_EQ(ZonedTime::LocalOffsetAt(fallBack - 1), 2 * kHour);
  EXPECT_EQ(ZonedTime::LocalOffsetAt(fallBack), kHour);
}

TEST(ZonedTimeTest, NowUsesTheOffsetInForceAtTheTime) {
  // A long-running process sees the local offset change; two zones in turn stand in for the
  // two sides of a change. Each call runs on a fresh thread, which remembers nothing yet.
  const struct {
    const char* zone;
    // Opposite in sign to the zone string: POSIX counts hours west of Greenwich as positive, so
    // "UTC-05:00" lies five hours east.
    std::int32_t offset;
  } cases[] = {{"UTC-05:00", 5 * kHour}, {"UTC+03:30", -(3 * kHour + 30 * 60)}, {"UTC0", 0}};
  for (const auto& c : cases) {
    ScopedZone zone(c.zone);
    // None of the expected offsets is -1, so a value that was never written would fail the check.
    std::int32_t offset = -1;
    // Joined at once, so `offset` is written before it is read and the zone stays set while the
    // thread runs.
    std::thread([&] { offset = ZonedTime::Now().Offset(); }).join();
    EXPECT_EQ(offset, c.offset) << c.zone;
  }
}

TEST(LogClockTest, DateAndTimeOfTheWallClock) {
  std::string out;
  // 2024-03-05T16:39:28Z two hours east of UTC; one second before midnight UTC, an hour east.
  AppendLogClock(out, ZonedTime::FromUnix(kSample, 0, 2 * kHour).Civil(), " - ");
  out += '|';
  AppendLogClock(out, ZonedTime::FromCivil({2023, 12, 31, 23, 59, 59, 0}).In(kHour).Civil(), " ");
  out += '|';
  AppendLogClock(out, CivilTime{7, 1, 2, 3, 4, 5, 0}, "T");
  // 16:39:28 at +2 h reads 18:39:28, 23:59:59 at +1 h crosses into the new year, and year 7 is
  // padded to four digits.
  EXPECT_EQ(out, "2024/03/05 - 18:39:28|2024/01/01 00:59:59|0007/01/02T03:04:05");
}

TEST(ZonedTimeTest, FromUnixCarriesNanoseconds) {
  // Nanoseconds are brought into 0 to 999'999'999 by borrowing from the seconds or carrying into
  // them. 10 s and -1 ns become 9 s and 999'999'999 ns; 2'500'000'000 ns add 2 s to the 10 and
  // leave 500'000'000.
  EXPECT_EQ(ZonedTime::FromUnix(10, -1), ZonedTime::FromUnix(9, 999'999'999));
  EXPECT_EQ(ZonedTime::FromUnix(10, 2'500'000'000).Nanosecond(), 500'000'000);
  EXPECT_EQ(ZonedTime::FromUnix(10, 2'500'000'000).UnixSeconds(), 12);
}

TEST(ParseDateTest, AcceptsOnlyRealDatesInTheExactForm) {
  struct Case {
    const char* text;
    const char* json;  // null when refused
  };
  // The form is held as strictly as the calendar. "+024-01-05" has the right length and would pass
  // a number parser that takes a sign. 1900-02-29 is refused and 2000-02-29 accepted, because a
  // century year is a leap year only when divisible by 400.
  const Case cases[] = {
      {"2024-03-05", "2024-03-05T00:00:00Z"},
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"2000-02-29", "2000-02-29T00:00:00Z"},
      {"0001-01-01", "0001-01-01T00:00:00Z"},
      {"2023-02-29", nullptr},
      {"1900-02-29", nullptr},
      {"2024-04-31", nullptr},
      {"2024-13-01", nullptr},
      {"2024-00-10", nullptr},
      {"2024-01-00", nullptr},
      {"2024-1-05", nullptr},
      {"24-01-05", nullptr},
      {"2024-01-05 ", nullptr},
      {" 2024-01-05", nullptr},
      {"2024-01-05T00:00:00Z", nullptr},
      {"2024/01/05", nullptr},
      {"+024-01-05", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseDate(c.text);
    if (c.json == nullptr) {
      EXPECT_FALSE(parsed.ok()) << c.text;
    } else {
      // ASSERT and not EXPECT, since the lines below dereference the result.
      ASSERT_TRUE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed->Rfc3339(), c.json);
      EXPECT_EQ(parsed->Offset(), 0);
    }
  }
}

TEST(ParseDateTest, NamesTheRefusedText) {
  EXPECT_EQ(ParseDate("bogus").error().Message(), "cannot parse date \"bogus\"");
}

TEST(DaysFromCivilTest, CountsAcrossLeapRules) {
  // Days are counted from the Unix epoch.
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
  // From 28 February to 1 March are 2 days when a 29th lies between them and 1 day otherwise, so
  // each difference shows whether the year was taken for a leap year. Year 0 is divisible by 400
  // and therefore is one.
  EXPECT_EQ(DaysFromCivil(2000, 3, 1) - DaysFromCivil(2000, 2, 28), 2);  // 2000 is a leap year
  EXPECT_EQ(DaysFromCivil(1900, 3, 1) - DaysFromCivil(1900, 2, 28), 1);  // 1900 is not
  EXPECT_EQ(DaysFromCivil(0, 3, 1) - DaysFromCivil(0, 2, 28), 2);        // 1 BC was
}

}  // namespace
}  // namespace quorrel::timeutil
