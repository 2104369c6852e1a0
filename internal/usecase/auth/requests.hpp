/*
 * Describes the JSON bodies for registering, logging in, changing a password and deleting an
 * account as plain structs. Each struct has a Fields() table that ties its members to their JSON
 * names, and the request tables add the rules a value must meet. A new member needs an entry in
 * its table as well, or it has no JSON name.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/entities/user.hpp"
#include "platform/json/fields.hpp"

namespace quorrel::auth {

// The password has a minimum of 6 but no maximum in this table; BcryptHash is what refuses one
// longer than 72 bytes.
struct RegisterRequest {
  std::string Username;
  std::string Email;
  std::string Password;
  // Absent or null: the zone is not chosen yet.
  std::optional<std::string> TimeZone = {};

  static constexpr std::string_view kTypeName = "RegisterRequest";
  static constexpr auto Fields() {
    // The entries hold pointers to members, not values, so the table can be constexpr and serves
    // every instance.
    return json::Fields(
        json::Field("Username", "username", &RegisterRequest::Username, json::Required,
                    json::Min(3), json::Max(50)),
        json::Field("Email", "email", &RegisterRequest::Email, json::Required, json::Email),
        json::Field("Password", "password", &RegisterRequest::Password, json::Required,
                    json::Min(6)),
        json::Field("TimeZone", "time_zone", &RegisterRequest::TimeZone));
  }
};

// Only presence is required. A two-character name, too short to register, still gets past this
// table and is left to the login to answer.
struct LoginRequest {
  std::string Username;
  std::string Password;

  static constexpr std::string_view kTypeName = "LoginRequest";
  static constexpr auto Fields() {
    return json::Fields(
        json::Field("Username", "username", &LoginRequest::Username, json::Required),
        json::Field("Password", "password", &LoginRequest::Password, json::Required));
  }
};

// The new password has the same minimum as at registration, so the two should change together. The
// current one needs only to be present: a stored password shorter than 6 can still be replaced.
struct ChangePasswordRequest {
  std::string CurrentPassword;
  std::string NewPassword;

  static constexpr std::string_view kTypeName = "ChangePasswordRequest";
  static constexpr auto Fields() {
    return json::Fields(
        json::Field("CurrentPassword", "current_password", &ChangePasswordRequest::CurrentPassword,
                    json::Required),
        json::Field("NewPassword", "new_password", &ChangePasswordRequest::NewPassword,
                    json::Required, json::Min(6)));
  }
};

// The body must carry the password, so a request without it does not meet the table's rule.
struct DeleteAccountRequest {
  std::string Password;

  static constexpr std::string_view kTypeName = "DeleteAccountRequest";
  static constexpr auto Fields() {
    return json::Fields(
        json::Field("Password", "password", &DeleteAccountRequest::Password, json::Required));
  }
};

// The answer to a registration or a login: the token and the account, its password cleared.
struct AuthResponse {
  std::string Token;
  entities::User User;

  static constexpr auto Fields() {
    // User is listed as a whole; clearing its password is up to the code that fills the response.
    return json::Fields(json::Field("Token", "token", &AuthResponse::Token),
                        json::Field("User", "user", &AuthResponse::User));
  }
};

}  // namespace quorrel::auth
