#pragma once

#include <cstdint>
#include <string>

namespace quorrel::web {

// A moment broken down in the process's local time zone.
struct LocalTime {
  std::int64_t unixSeconds = 0;
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int utcOffsetSeconds = 0;
};

// The local breakdown of `unixSeconds`. Each thread remembers the last second it converted, so
// the time zone is consulted (under the C library's lock) at most once per second per thread.
LocalTime LocalTimeOf(std::int64_t unixSeconds);

// The current wall-clock time in whole seconds.
std::int64_t NowUnixSeconds();

// Appends "YYYY/MM/DD - HH:MM:SS".
void AppendDashedClock(std::string& out, const LocalTime& t);

}  // namespace quorrel::web
