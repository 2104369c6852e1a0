#pragma once

#include <ctime>
#include <string>

namespace quorrel::test_support {

// The calendar day at `at` in the IANA zone `zone`, as YYYY-MM-DD, by the C library's reading of
// the system's zone data (which the database server reads too). Safe to call from several
// threads; it sets and restores TZ for the process while it runs.
std::string LocalDate(const std::string& zone, std::time_t at);

// The same, now; when a local midnight passes while `action` runs, `action` is run again (up to
// three times) so that the day returned is the one it ran on.
template <typename Action>
std::string LocalDateAround(const std::string& zone, Action&& action) {
  std::string day;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string before = LocalDate(zone, std::time(nullptr));
    action();
    day = LocalDate(zone, std::time(nullptr));
    if (before == day) break;
  }
  return day;
}

}  // namespace quorrel::test_support
