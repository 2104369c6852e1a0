/*
 * Turns Unix seconds into calendar fields of the local time zone and writes those fields as
 * zero-padded text, keeping the last conversion per thread so that repeated calls within one
 * second skip the C library.
 */
#include "platform/web/local_time.hpp"

#include <chrono>
#include <ctime>

namespace quorrel::web {

namespace {

// Fills from the right, so 7 at width 2 gives "07"; digits beyond the width are dropped. The value
// must not be negative and the width at most 8.
void appendDigits(std::string& out, int value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

}  // namespace

LocalTime LocalTimeOf(std::int64_t unixSeconds) {
  thread_local LocalTime cached{-1};
  if (cached.unixSeconds == unixSeconds) return cached;
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTime result;
  result.unixSeconds = unixSeconds;
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024.
  result.year = tm.tm_year + 1900;
  result.month = tm.tm_mon + 1;
  result.day = tm.tm_mday;
  result.hour = tm.tm_hour;
  result.minute = tm.tm_min;
  result.second = tm.tm_sec;
  result.utcOffsetSeconds = static_cast<int>(tm.tm_gmtoff);
  cached = result;
  return result;
}

std::int64_t NowUnixSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void AppendDashedClock(std::string& out, const LocalTime& t) {
  appendDigits(out, t.year, 4);
  out.push_back('/');
  appendDigits(out, t.month, 2);
  out.push_back('/');
  appendDigits(out, t.day, 2);
  out.append(" - ");
  appendDigits(out, t.hour, 2);
  out.push_back(':');
  appendDigits(out, t.minute, 2);
  out.push_back(':');
  appendDigits(out, t.second, 2);
}

}  // namespace quorrel::web
