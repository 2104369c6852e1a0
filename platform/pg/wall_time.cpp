/*
 * Turns the server's date text into seconds and nanoseconds counted from 1970, in one pass from
 * left to right. The parser holds a view of the text not yet read, and the small take helpers cut
 * what they match off its front, so the order of the calls is the grammar. Calendar ranges are
 * checked once the whole text is consumed, and only then are the fields folded into one count.
 */
#include "platform/pg/wall_time.hpp"

#include "platform/timeutil/zoned_time.hpp"

#include <string>

namespace quorrel::pg {
namespace {

base::Error malformed(std::string_view text) {
  return base::Error::New("cannot parse \"" + std::string(text) + "\" as a date or time");
}

// Reads exactly `width` digits (or, with width 0, one or more) from the front of `s`.
bool takeDigits(std::string_view& s, std::size_t width, std::int64_t& out) {
  // On failure neither `s` nor `out` is changed. With a fixed width, further digits stay in `s`
  // for the next step to reject.
  std::size_t n = 0;
  std::int64_t value = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9' && (width == 0 || n < width)) {
    // Tested before multiplying, so value stays at or below 10'000'000'009 and cannot overflow.
    if (value > 1'000'000'000) return false;  // far beyond any year the server can print
    value = value * 10 + (s[n] - '0');
    ++n;
  }
  if (n == 0 || (width != 0 && n != width)) return false;
  s.remove_prefix(n);
  out = value;
  return true;
}

bool takeChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

bool isLeap(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table.
unsigned daysInMonth(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

base::Result<WallTime> ParseWallTime(std::string_view text) {
  std::string_view s = text;
  std::int64_t year = 0, month = 0, day = 0;
  if (!takeDigits(s, 0, year) || year < 1 || !takeChar(s, '-') || !takeDigits(s, 2, month) ||
      !takeChar(s, '-') || !takeDigits(s, 2, day)) {
    return malformed(text);
  }
  std::int64_t hour = 0, minute = 0, second = 0, nanos = 0, offset = 0;
  // The digit test leaves " BC" after a bare date for the era check below.
  if (s.size() > 1 && s[0] == ' ' && s[1] >= '0' && s[1] <= '9') {
    s.remove_prefix(1);
    if (!takeDigits(s, 2, hour) || !takeChar(s, ':') || !takeDigits(s, 2, minute) ||
        !takeChar(s, ':') || !takeDigits(s, 2, second)) {
      return malformed(text);
    }
    if (takeChar(s, '.')) {
      std::size_t digits = 0;
      while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
        // Digits past the ninth are consumed but dropped, so the fraction is truncated; ".5" is
        // scaled up to 500000000.
        if (digits < 9) nanos = nanos * 10 + (s.front() - '0');
        ++digits;
        s.remove_prefix(1);
      }
      if (digits == 0) return malformed(text);
      for (std::size_t i = digits; i < 9; ++i)
        nanos *= 10;
    }
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
      const std::int64_t sign = s.front() == '-' ? -1 : 1;
      s.remove_prefix(1);
      std::int64_t oh = 0, om = 0, os = 0;
      if (!takeDigits(s, 2, oh)) return malformed(text);
      if (takeChar(s, ':') && !takeDigits(s, 2, om)) return malformed(text);
      if (takeChar(s, ':') && !takeDigits(s, 2, os)) return malformed(text);
      if (om > 59 || os > 59) return malformed(text);
      // The sign covers all three parts: "+05:30" gives 19800, and subtracting it below turns
      // 12:00:00 into 06:30:00 UTC.
      offset = sign * (oh * 3600 + om * 60 + os);
    }
  }
  // Done before the day check, which needs the shifted year: 0001-02-29 BC is valid because year 0
  // is a leap year.
  if (s == " BC") {
    year = 1 - year;  // 1 BC is year 0
    s = {};
  }
  if (!s.empty()) return malformed(text);
  // Month is tested before daysInMonth uses it. Second 60 is accepted and carries over, so
  // 23:59:60 becomes the next midnight.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<unsigned>(month)) ||
      hour > 23 || minute > 59 || second > 60) {
    return malformed(text);
  }
  const std::int64_t days =
      timeutil::DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day));
  WallTime out;
  out.seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  out.nanos = static_cast<std::int32_t>(nanos);
  return out;
}

}  // namespace quorrel::pg
