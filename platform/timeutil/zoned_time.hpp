#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace quorrel::timeutil {

// Wall-clock fields of a ZonedTime at its own offset (proleptic Gregorian calendar).
struct CivilTime {
  std::int64_t year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int32_t nanosecond = 0;
};

// An instant with nanosecond resolution plus the UTC offset (in seconds) it is expressed in.
// The offset only decides the wall-clock fields; equality and ordering are by instant. The zero
// value is 0001-01-01T00:00:00Z. All arithmetic is plain calendar arithmetic: no time-zone
// database is consulted.
class ZonedTime {
 public:
  constexpr ZonedTime() = default;

  // Seconds and nanoseconds since 1970-01-01T00:00:00Z; `nanos` may be any value, it is carried
  // into the seconds.
  static ZonedTime FromUnix(std::int64_t seconds, std::int64_t nanos = 0,
                            std::int32_t offsetSeconds = 0);
  // The instant whose wall clock at `offsetSeconds` reads `civil`. Fields out of their range are
  // normalised (month 13 is January of the next year) rather than refused.
  static ZonedTime FromCivil(const CivilTime& civil, std::int32_t offsetSeconds = 0);

  // The process clock, expressed at the local offset in force at that instant.
  static ZonedTime Now();
  // The UTC offset of the process's time zone at `unixSeconds`. Summer time moves it, so it is
  // looked up per instant; each thread remembers its last answer, so the C library (and its
  // lock) is consulted at most once per second per thread.
  static std::int32_t LocalOffsetAt(std::int64_t unixSeconds);

  std::int64_t UnixSeconds() const;
  std::int32_t Nanosecond() const { return nanos_; }
  std::int32_t Offset() const { return offset_; }

  ZonedTime In(std::int32_t offsetSeconds) const;
  ZonedTime UTC() const { return In(0); }
  CivilTime Civil() const;

  // Rounds the instant down to a whole multiple of 24 hours counted from 0001-01-01T00:00:00Z,
  // i.e. to 00:00:00 UTC of its UTC day; the offset is kept.
  ZonedTime TruncateToUTCDay() const;

  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±hh:mm), the fraction being the nanoseconds with trailing
  // zeros removed and left out when zero (or always left out when `withFraction` is false).
  // Only years 0..9999 have this form: for others nothing is appended and false is returned.
  bool AppendRfc3339(std::string& out, bool withFraction = true) const;
  // The longest text AppendRfc3339 gives: nine fraction digits and an offset of up to six hour
  // digits (any int32 number of seconds).
  static constexpr std::size_t kMaxRfc3339Length = 39;
  // Writes the AppendRfc3339 text, fraction included, into `buf`, which has room for
  // kMaxRfc3339Length characters, and returns its length; 0 (nothing written) for years outside
  // 0..9999.
  std::size_t FormatRfc3339(char* buf) const;
  // The same text; empty for years outside 0..9999.
  std::string Rfc3339(bool withFraction = true) const;

  // YYYY-MM-DD HH:MM:SS[.fraction](Z|±hh:mm): the form in which a time is sent to PostgreSQL.
  void AppendSqlText(std::string& out) const;
  std::string SqlText() const;

  friend bool operator==(const ZonedTime& a, const ZonedTime& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend std::strong_ordering operator<=>(const ZonedTime& a, const ZonedTime& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  std::int64_t seconds_ = 0;  // since 0001-01-01T00:00:00Z
  std::int32_t nanos_ = 0;    // 0..999999999
  std::int32_t offset_ = 0;
};

// A strict calendar date "YYYY-MM-DD" (four-digit year, a day that exists in its month, nothing
// around it), as midnight at offset 0.
base::Result<ZonedTime> ParseDate(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date (year 0 is 1 BC; negative before 1970).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);

// Appends "YYYY/MM/DD" + `between` + "HH:MM:SS", the clock of plain-text log lines.
void AppendLogClock(std::string& out, const CivilTime& t, std::string_view between);

// Values read from PostgreSQL arrive as pg::WallTime (seconds and nanoseconds of the stored wall
// clock, counted as UTC); ZonedTime::FromUnix(wall.seconds, wall.nanos, 0) is their ZonedTime.

}  // namespace quorrel::timeutil
