/*
 * Runs ParseWallTime over two tables: texts in PostgreSQL's ISO style with the Unix seconds and
 * nanoseconds they must give, and texts it must refuse.
 */
#include "platform/pg/wall_time.hpp"

#include <gtest/gtest.h>

namespace quorrel::pg {
namespace {

struct TimeCase {
  const char* text;
  std::int64_t seconds;
  std::int32_t nanos;
};

TEST(ParseWallTime, ReadsTheServersIsoForms) {
  // An offset is subtracted to reach UTC: 19:39:28+03 is 16:39:28. Nanos count forward from the
  // second below, so half a second before 1970 is -1 and 500000000. Year 1 BC is the leap year
  // before year 1, 366 days earlier. Fraction digits after the ninth are dropped, not rounded.
  const TimeCase cases[] = {
      {"1970-01-01", 0, 0},
      {"2024-03-05", 1709596800, 0},
      {"2024-03-05 16:39:28", 1709656768, 0},
      {"2024-03-05 16:39:28.123456", 1709656768, 123456000},
      {"2024-03-05 16:39:28.1", 1709656768, 100000000},
      {"2024-02-29 00:00:00", 1709164800, 0},
      {"1969-12-31 23:59:59.5", -1, 500000000},
      {"0001-01-01 00:00:00", -62135596800, 0},
      {"2024-03-05 19:39:28+03", 1709656768, 0},
      {"2024-03-05 11:09:28-05:30", 1709656768, 0},
      {"2024-03-05 16:39:28.25+00:00:00", 1709656768, 250000000},
      {"10000-01-01", 253402300800, 0},
      {"0001-01-01 BC", -62167219200, 0},
      {"2024-03-05 16:39:28.1234567891", 1709656768, 123456789},
  };
  for (const auto& c : cases) {
    auto parsed = ParseWallTime(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().Message();
    EXPECT_EQ(parsed->seconds, c.seconds) << c.text;
    EXPECT_EQ(parsed->nanos, c.nanos) << c.text;
  }
}

TEST(ParseWallTime, RefusesWhatIsNotADateOrTime) {
  // Fields need their full width, so 2024-3-05 and the offset +3 fail, and nothing may follow the
  // value, not even a blank.
  for (const char* text :
       {"", "infinity", "-infinity", "2024-3-05", "2024-03-5", "2024-13-01", "2023-02-29",
        "2024-00-10", "2024-03-05 24:00:00", "2024-03-05 16:39", "2024-03-05 16:39:28.",
        "2024-03-05T16:39:28", "2024-03-05 16:39:28 ", "2024-03-05 16:39:28+3", "0000-01-01",
        "2024-03-05 BCE", "99999999999-01-01"}) {
    auto parsed = ParseWallTime(text);
    EXPECT_FALSE(parsed.ok()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace quorrel::pg
