/*
 * Converts between Unix seconds and HTTP date text. Formatting takes the calendar date from
 * ZonedTime but works out the weekday and clock itself from a split into days and seconds. Parsing
 * tries three layouts in turn, each with a fresh cursor over the whole text; the first that
 * matches to the very end decides, and its fields are range-checked before conversion.
 */
#include "platform/timeutil/http_date.hpp"

#include <array>

#include "platform/timeutil/zoned_time.hpp"

namespace quorrel::timeutil {

namespace {

// Sunday comes first because the weekday computed in AppendHTTPDate is 0 for Sunday.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isLeap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so it must already be 1..12. February has 29 days in 2000 but 28
  // in 1900.
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

void append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// A small cursor over the text being parsed.
struct Cursor {
  std::string_view s;
  // Consumes the text only on a match; a mismatch leaves `s` untouched, which lets OneOf and Month
  // try one name after another.
  bool Literal(std::string_view text) {
    if (s.substr(0, text.size()) != text) return false;
    s.remove_prefix(text.size());
    return true;
  }
  // Exactly `width` digits.
  bool Digits(int width, int& value) {
    if (s.size() < static_cast<std::size_t>(width)) return false;
    // A non-digit further on leaves `value` partly built, but the text is then not consumed.
    value = 0;
    for (int i = 0; i < width; ++i) {
      char c = s[static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    s.remove_prefix(static_cast<std::size_t>(width));
    return true;
  }
  bool Month(int& value) {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      if (Literal(kMonths[i])) {
        value = static_cast<int>(i) + 1;
        return true;
      }
    }
    return false;
  }
  template <std::size_t N>
  bool OneOf(const std::array<std::string_view, N>& names) {
    for (std::string_view name : names) {
      if (Literal(name)) return true;
    }
    return false;
  }
  bool Clock(int& h, int& m, int& sec) {
    return Digits(2, h) && Literal(":") && Digits(2, m) && Literal(":") && Digits(2, sec);
  }
};

std::optional<std::int64_t> toUnix(std::int64_t year, int month, int day, int h, int m, int s) {
  // The month test must come before daysInMonth, which indexes with it. Checking here matters
  // because FromCivil normalises: 31 April would quietly become 1 May instead of being refused.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  timeutil::CivilTime civil;
  civil.year = year;
  civil.month = month;
  civil.day = day;
  civil.hour = h;
  civil.minute = m;
  civil.second = s;
  return timeutil::ZonedTime::FromCivil(civil).UnixSeconds();
}

}  // namespace

void AppendHTTPDate(std::string& out, std::int64_t unixSeconds) {
  std::int64_t days = unixSeconds / 86400;
  std::int64_t rest = unixSeconds % 86400;
  // Division truncates towards zero, so times before 1970 need a correction: -1 gives day 0 and
  // rest -1, which becomes day -1 and rest 86399, or 23:59:59 of the day before.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const timeutil::CivilTime civil = timeutil::ZonedTime::FromUnix(unixSeconds).Civil();
  const std::int64_t year = civil.year;
  const int month = civil.month;
  const int day = civil.day;
  // 11 is Thursday's index 4 plus 7, which keeps the sum positive when `days % 7` is negative: day
  // -1 gives 10 % 7 = 3, Wednesday.
  const std::int64_t weekday = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday
  out.append(kShortDays[static_cast<std::size_t>(weekday)]);
  out.append(", ");
  append2(out, day);
  out.push_back(' ');
  out.append(kMonths[static_cast<std::size_t>(month - 1)]);
  out.push_back(' ');
  // Four digits at least, as the parser wants them.
  std::string yearText = std::to_string(year);
  // Year 987 becomes "0987"; a negative year is written as it is.
  if (year >= 0 && yearText.size() < 4) yearText.insert(0, 4 - yearText.size(), '0');
  out.append(yearText);
  out.push_back(' ');
  append2(out, static_cast<int>(rest / 3600));
  out.push_back(':');
  append2(out, static_cast<int>(rest / 60 % 60));
  out.push_back(':');
  append2(out, static_cast<int>(rest % 60));
  out.append(" GMT");
}

std::optional<std::int64_t> ParseHTTPDate(std::string_view text) {
  // Shared by the three attempts. A failed one may leave values behind, but a layout succeeds only
  // after setting all six itself.
  int day = 0, month = 0, year = 0, h = 0, m = 0, s = 0;
  {
    // Sun, 06 Nov 1994 08:49:37 GMT
    Cursor c{text};
    // The && chain moves the cursor from left to right and stops at the first mismatch. "Sunday,
    // ..." passes the short-name test as "Sun" but fails at ", ", and so reaches the next layout.
    if (c.OneOf(kShortDays) && c.Literal(", ") && c.Digits(2, day) && c.Literal(" ") &&
        c.Month(month) && c.Literal(" ") && c.Digits(4, year) && c.Literal(" ") &&
        c.Clock(h, m, s) && c.Literal(" GMT") && c.s.empty()) {
      return toUnix(year, month, day, h, m, s);
    }
  }
  {
    // Sunday, 06-Nov-94 08:49:37 GMT
    Cursor c{text};
    if (c.OneOf(kLongDays) && c.Literal(", ") && c.Digits(2, day) && c.Literal("-") &&
        c.Month(month) && c.Literal("-") && c.Digits(2, year) && c.Literal(" ") &&
        c.Clock(h, m, s) && c.Literal(" GMT") && c.s.empty()) {
      // Two-digit years 69..99 mean 1969..1999 and 00..68 mean 2000..2068, so 94 is 1994.
      return toUnix(year >= 69 ? 1900 + year : 2000 + year, month, day, h, m, s);
    }
  }
  {
    // Sun Nov  6 08:49:37 1994 (the day padded with a space)
    Cursor c{text};
    if (c.OneOf(kShortDays) && c.Literal(" ") && c.Month(month) && c.Literal(" ")) {
      // One space after the month is already consumed; a second one announces a one-digit day, so
      // "Nov  6" reads one digit and "Nov 16" two.
      bool dayOk = c.Literal(" ") ? c.Digits(1, day) : c.Digits(2, day);
      if (dayOk && c.Literal(" ") && c.Clock(h, m, s) && c.Literal(" ") && c.Digits(4, year) &&
          c.s.empty()) {
        return toUnix(year, month, day, h, m, s);
      }
    }
  }
  return std::nullopt;
}

}  // namespace quorrel::timeutil
