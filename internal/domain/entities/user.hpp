#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/json/fields.hpp"
#include "platform/timeutil/zoned_time.hpp"

namespace quorrel::entities {

using ZonedTime = timeutil::ZonedTime;

// An account.
struct User {
  std::int64_t ID = 0;
  std::string Username;
  std::string Email;
  std::string Password;  // the bcrypt hash; empty after ClearPassword
  ZonedTime CreatedAt;
  ZonedTime UpdatedAt;
  // The zone whose calendar dates the user's entries; empty for UTC. Not part of the JSON form
  // (see UserSettings).
  std::string TimeZone = {};
  // Tokens issued before this Unix second are refused (0: none); never encoded.
  std::int64_t TokensValidFrom = 0;

  // The first of: an empty user name, e-mail or password (in that order); blanks count as text.
  base::Result<void> Validate() const;
  void ClearPassword() { Password.clear(); }

  // Password is deliberately absent: it is never encoded, whatever it holds.
  static constexpr auto Fields() {
    return json::Fields(json::Field("ID", "id", &User::ID),
                        json::Field("Username", "username", &User::Username),
                        json::Field("Email", "email", &User::Email),
                        json::Field("CreatedAt", "created_at", &User::CreatedAt),
                        json::Field("UpdatedAt", "updated_at", &User::UpdatedAt));
  }
};

// The zone a user without one of their own lives in.
inline constexpr std::string_view kDefaultTimeZone = "UTC";
// The longest zone name accepted, in bytes; the zone database's longest is 32.
inline constexpr std::size_t kMaxTimeZoneLength = 64;

// ErrUnknownTimeZone for a name that cannot be a zone database name: empty, longer than
// kMaxTimeZoneLength, or holding anything but ASCII letters, digits and "/_+-", an empty part
// between slashes, or a part starting with "-". Whether the zone exists is the store's to tell.
base::Result<void> CheckTimeZoneName(std::string_view name);

// A user's preferences, as the settings routes read and write them.
struct UserSettings {
  std::string TimeZone;  // never empty: kDefaultTimeZone for a user without one

  static constexpr auto Fields() {
    return json::Fields(json::Field("TimeZone", "time_zone", &UserSettings::TimeZone));
  }
};

}  // namespace quorrel::entities
