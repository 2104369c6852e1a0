/*
 * Finds the day by switching the process-wide TZ under a lock, converting the time and then
 * putting TZ back.
 */
#include "tests/support/zones/local_date.hpp"

#include <stdlib.h>

#include <mutex>

namespace quorrel::test_support {

std::string LocalDate(const std::string& zone, std::time_t at) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const char* previous = getenv("TZ");
  // Copied, since the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = previous ? previous : "";
  setenv("TZ", zone.c_str(), 1);
  tzset();
  std::tm local{};
  localtime_r(&at, &local);
  if (previous) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace quorrel::test_support
