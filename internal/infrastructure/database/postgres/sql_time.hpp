#pragma once

#include <string>
#include <string_view>

namespace quorrel::postgres {

// SQL for the moments and days the statements store and count by. None of them depends on the
// session's TimeZone setting, so that every instance and every pooled session agrees.

// The statement's moment as a UTC wall-clock TIMESTAMP, the form the tables' timestamps hold.
inline constexpr const char* kNowUtc = "(now() AT TIME ZONE 'UTC')";

// Today's calendar day in the zone of the user whose id is the statement parameter `userParam`
// ("$2", say): UTC's for a user without a zone, or without a row. An expression of the
// statement's moment alone, evaluated once where it stands as a subquery.
inline std::string UserTodaySql(std::string_view userParam) {
  return "(SELECT local_date_in((SELECT time_zone FROM users WHERE id = " + std::string(userParam) +
         "), now()))";
}

}  // namespace quorrel::postgres
