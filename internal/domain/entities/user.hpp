#pragma once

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

}  // namespace quorrel::entities
