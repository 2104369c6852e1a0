/*
 * Converts between instants, kept as seconds since 0001-01-01 UTC plus nanoseconds, and calendar
 * fields, and writes both out as text. FromCivil and Now go through FromUnix, which brings the
 * nanoseconds into range; Civil goes the other way by adding the offset and splitting the sum into
 * days and a second of the day. The text forms write such fields into a character buffer without
 * bounds checks, relying on their ranges. LocalOffsetAt alone keeps changing state between calls,
 * separately for each thread.
 */
#include "platform/timeutil/zoned_time.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace quorrel::timeutil {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Days from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochDays = 719162;
constexpr std::int64_t kUnixEpochSeconds = kUnixEpochDays * kSecondsPerDay;

// Rounds towards negative infinity, where C++ division truncates, so that times before an epoch
// keep a non-negative remainder: floorDiv(-1, 86400) is -1, which leaves second 86399 of the
// previous day.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t daysSinceYearOne(std::int64_t year, int month, int day) {
  return DaysFromCivil(year, month, day) + kUnixEpochDays;
}

void civilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
  // 0000-03-01, where an era starts, lies 306 days before 0001-01-01. Day 0 thus becomes 306,
  // which gives yearOfEra 0, monthFromMarch 10 and day 1: January, whose correction below makes
  // the year 1.
  days += 306;
  const std::int64_t era = floorDiv(days, 146097);
  // Within an era every quantity is small and non-negative: unsigned 32-bit arithmetic lets the
  // divisions by constants compile to short multiplications.
  const auto dayOfEra = static_cast<std::uint32_t>(days - era * 146097);  // 0..146096
  // Leap days are taken out before dividing by 365. The last term matters only on day 146096, the
  // leap day closing the era, which would otherwise come out as year 400 instead of 399.
  const std::uint32_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // From March on, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92 and so
  // on. This line inverts that formula.
  const std::uint32_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  year = std::int64_t{yearOfEra} + era * 400 + (month <= 2 ? 1 : 0);
}

bool isLeapYear(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// "00" to "99", so that two digits cost one table copy.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes `value` (0..99) as two digits.
char* putPair(char* p, std::uint32_t value) {
  std::memcpy(p, &kDigitPairs[static_cast<std::size_t>(value) * 2], 2);
  return p + 2;
}

// Writes `value` (>= 0) in decimal, zero-padded to at least `width` digits.
char* putDigits(char* p, std::uint64_t value, int width) {
  // Digits come out lowest first, so they are collected here and copied in reverse. Twenty hold
  // any uint64 value; `width` must not exceed that.
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 || n < width);
  while (n > 0)
    *p++ = digits[--n];
  return p;
}

// Enough for a 19-digit year with its sign, nine fraction digits and an offset of any int32.
constexpr std::size_t kMaxTextLength = 64;
static_assert(ZonedTime::kMaxRfc3339Length <= kMaxTextLength);

// Date, `separator`, time, fraction and zone, shared by the JSON and the SQL forms. Years
// 0..9999 and offsets under 100 hours, i.e. every real value, take the digit-pair path.
std::size_t formatText(char* buf, const CivilTime& c, std::int32_t offset, char separator,
                       bool withFraction) {
  char* p = buf;
  if (c.year >= 0 && c.year <= 9999) {
    const auto year = static_cast<std::uint32_t>(c.year);
    p = putPair(p, year / 100);
    p = putPair(p, year % 100);
  } else {
    if (c.year < 0) *p++ = '-';
    // Negating in unsigned arithmetic also works for the smallest int64, whose signed negation
    // would overflow.
    const std::uint64_t magnitude =
        c.year < 0 ? 0 - static_cast<std::uint64_t>(c.year) : static_cast<std::uint64_t>(c.year);
    p = putDigits(p, magnitude, 4);
  }
  *p++ = '-';
  p = putPair(p, c.month);
  *p++ = '-';
  p = putPair(p, c.day);
  *p++ = separator;
  p = putPair(p, c.hour);
  *p++ = ':';
  p = putPair(p, c.minute);
  *p++ = ':';
  p = putPair(p, c.second);
  if (withFraction && c.nanosecond != 0) {
    // All nine digits, then the trailing zeros are dropped.
    const auto nanos = static_cast<std::uint32_t>(c.nanosecond);
    *p++ = '.';
    // For 12500000 the pairs are 01, 25, 00, 00 and the last digit is 0, which trims to .0125. The
    // fraction is not zero here, so at least one digit remains after the point.
    char* digits = p;
    p = putPair(p, nanos / 10'000'000);
    p = putPair(p, nanos / 100'000 % 100);
    p = putPair(p, nanos / 1'000 % 100);
    p = putPair(p, nanos / 10 % 100);
    *p++ = static_cast<char>('0' + nanos % 10);
    while (p > digits && p[-1] == '0')
      --p;
  }
  if (offset == 0) {
    *p++ = 'Z';
    return static_cast<std::size_t>(p - buf);
  }
  *p++ = offset < 0 ? '-' : '+';
  // Widened before the negation, which would overflow for the smallest int32. Seconds short of a
  // minute are dropped: -19800 gives -05:30, and 30 gives +00:00.
  const std::int64_t minutes = (offset < 0 ? -std::int64_t{offset} : std::int64_t{offset}) / 60;
  if (minutes / 60 < 100) {
    p = putPair(p, minutes / 60);
  } else {
    p = putDigits(p, static_cast<std::uint64_t>(minutes / 60), 2);
  }
  *p++ = ':';
  p = putPair(p, minutes % 60);
  return static_cast<std::size_t>(p - buf);
}

void appendText(std::string& out, const CivilTime& c, std::int32_t offset, char separator,
                bool withFraction) {
  char buf[kMaxTextLength];
  out.append(buf, formatText(buf, c, offset, separator, withFraction));
}

// Reads exactly `width` ASCII digits at `pos`.
bool readFixed(std::string_view text, size_t& pos, int width, int& value) {
  if (pos + static_cast<size_t>(width) > text.size()) return false;
  value = 0;
  for (int i = 0; i < width; ++i) {
    const char c = text[pos + static_cast<size_t>(i)];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // Reached only once all digits are read, so a failed call leaves `pos` unmoved, although `value`
  // may hold part of a number.
  pos += static_cast<size_t>(width);
  return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// The month is checked before daysInMonth uses it as a table index.
bool validDate(const CivilTime& c) {
  return c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= daysInMonth(c.year, c.month);
}

base::Error parseError(std::string_view text) {
  std::string message = "cannot parse date \"";
  message += text;
  message += '"';
  return base::Error::New(std::move(message));
}

}  // namespace

// The year is counted from March so that a leap day falls at the end of it; 400-year eras
// repeat exactly (146097 days each).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // January and February count towards the year that began the previous March. 1970-01-01 is
  // therefore day 306 of year 369 in era 4, and 4 * 146097 + 135080 - 719468 is 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floorDiv(year, 400);
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t monthFromMarch = (month + 9) % 12;
  const std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 0000-03-01 lies 719468 days before 1970-01-01.
  return era * 146097 + dayOfEra - 719468;
}

ZonedTime ZonedTime::FromUnix(std::int64_t seconds, std::int64_t nanos,
                              std::int32_t offsetSeconds) {
  ZonedTime t;
  // A `nanos` of -1 takes one second off and leaves 999999999, so nanos_ stays within
  // 0..999999999, as comparison and formatting require.
  t.seconds_ = seconds + kUnixEpochSeconds + floorDiv(nanos, kNanosPerSecond);
  t.nanos_ = static_cast<std::int32_t>(nanos - floorDiv(nanos, kNanosPerSecond) * kNanosPerSecond);
  t.offset_ = offsetSeconds;
  return t;
}

ZonedTime ZonedTime::FromCivil(const CivilTime& civil, std::int32_t offsetSeconds) {
  // Only the month needs normalising, since its carry changes the year: month 0 is index -1,
  // December of the year before. The smaller fields are added as plain counts, so day 0 becomes
  // the last day of the previous month.
  const std::int64_t monthIndex = civil.month - 1;
  const std::int64_t year = civil.year + floorDiv(monthIndex, 12);
  const int month = static_cast<int>(monthIndex - floorDiv(monthIndex, 12) * 12) + 1;
  const std::int64_t days = daysSinceYearOne(year, month, 1) + civil.day - 1;
  const std::int64_t wall = days * kSecondsPerDay + std::int64_t{civil.hour} * 3600 +
                            std::int64_t{civil.minute} * 60 + civil.second;
  // The wall clock runs ahead of UTC by the offset, so subtracting it gives the instant: 02:00 at
  // offset 7200 is 00:00 UTC.
  ZonedTime t = FromUnix(wall - kUnixEpochSeconds - offsetSeconds, civil.nanosecond, offsetSeconds);
  return t;
}

ZonedTime ZonedTime::Now() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
  // FromUnix splits the nanoseconds with the same floor division, so the offset is looked up for
  // exactly the second that is stored.
  return FromUnix(0, nanos, LocalOffsetAt(floorDiv(nanos, kNanosPerSecond)));
}

std::int32_t ZonedTime::LocalOffsetAt(std::int64_t unixSeconds) {
  // INT64_MIN marks an empty cache.
  thread_local std::int64_t cachedSecond = INT64_MIN;
  thread_local std::int32_t cachedOffset = 0;
  if (unixSeconds != cachedSecond) {
    const auto t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    // localtime_r fails when the year does not fit in a tm; offset 0 is then used, and cached like
    // any other answer.
    cachedOffset =
        localtime_r(&t, &local) == nullptr ? 0 : static_cast<std::int32_t>(local.tm_gmtoff);
    cachedSecond = unixSeconds;
  }
  return cachedOffset;
}

std::int64_t ZonedTime::UnixSeconds() const {
  return seconds_ - kUnixEpochSeconds;
}

ZonedTime ZonedTime::In(std::int32_t offsetSeconds) const {
  ZonedTime t = *this;
  t.offset_ = offsetSeconds;
  return t;
}

CivilTime ZonedTime::Civil() const {
  const std::int64_t wall = seconds_ + offset_;
  const std::int64_t days = floorDiv(wall, kSecondsPerDay);
  // The floor division above keeps this within 0..86399 for instants before year 1 too, so the
  // unsigned cast is exact.
  const auto secondOfDay = static_cast<std::uint32_t>(wall - days * kSecondsPerDay);
  CivilTime c;
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secondOfDay / 3600);
  c.minute = static_cast<int>(secondOfDay / 60 % 60);
  c.second = static_cast<int>(secondOfDay % 60);
  c.nanosecond = nanos_;
  return c;
}

// seconds_ counts from a UTC midnight, so the offset plays no part in the rounding, and nanos_
// keeps its default of zero. At offset 7200 the result reads 02:00 on the wall clock.
ZonedTime ZonedTime::TruncateToUTCDay() const {
  ZonedTime t;
  t.seconds_ = floorDiv(seconds_, kSecondsPerDay) * kSecondsPerDay;
  t.offset_ = offset_;
  return t;
}

bool ZonedTime::AppendRfc3339(std::string& out, bool withFraction) const {
  const CivilTime c = Civil();
  // The year is judged after the offset is applied: 9999-12-31T23:30:00Z at offset 3600 falls in
  // year 10000 and is refused.
  if (c.year < 0 || c.year > 9999) return false;
  appendText(out, c, offset_, 'T', withFraction);
  return true;
}

std::size_t ZonedTime::FormatRfc3339(char* buf) const {
  const CivilTime c = Civil();
  if (c.year < 0 || c.year > 9999) return 0;
  return formatText(buf, c, offset_, 'T', true);
}

std::string ZonedTime::Rfc3339(bool withFraction) const {
  std::string out;
  AppendRfc3339(out, withFraction);
  return out;
}

// Unlike AppendRfc3339, this accepts any year and writes a sign or extra digits as needed: year -5
// starts with -0005.
void ZonedTime::AppendSqlText(std::string& out) const {
  appendText(out, Civil(), offset_, ' ', true);
}

std::string ZonedTime::SqlText() const {
  std::string out;
  AppendSqlText(out);
  return out;
}

base::Result<ZonedTime> ParseDate(std::string_view text) {
  CivilTime c;
  size_t pos = 0;
  int year = 0;
  // The steps run left to right and share `pos`; the final size check refuses trailing text.
  // 2024-1-05 fails because the month needs two digits.
  if (!readFixed(text, pos, 4, year) || !expect(text, pos, '-') ||
      !readFixed(text, pos, 2, c.month) || !expect(text, pos, '-') ||
      !readFixed(text, pos, 2, c.day) || pos != text.size()) {
    return parseError(text);
  }
  c.year = year;
  // FromCivil would quietly turn 2023-02-29 into 1 March, so the date has to be checked first.
  if (!validDate(c)) return parseError(text);
  return ZonedTime::FromCivil(c);
}

void AppendLogClock(std::string& out, const CivilTime& t, std::string_view between) {
  // Holds a 19-digit year and the six characters after it, and is reused for the time once the
  // date is appended. Negative years appear as 0000. The other fields must be within 0..99, as
  // putPair indexes its table with them.
  char buf[32];
  char* p = putDigits(buf, static_cast<std::uint64_t>(t.year < 0 ? 0 : t.year), 4);
  *p++ = '/';
  p = putPair(p, static_cast<std::uint32_t>(t.month));
  *p++ = '/';
  p = putPair(p, static_cast<std::uint32_t>(t.day));
  out.append(buf, p);
  out.append(between);
  p = putPair(buf, static_cast<std::uint32_t>(t.hour));
  *p++ = ':';
  p = putPair(p, static_cast<std::uint32_t>(t.minute));
  *p++ = ':';
  p = putPair(p, static_cast<std::uint32_t>(t.second));
  out.append(buf, p);
}

}  // namespace quorrel::timeutil
