/*
 * Checks accounts and time-zone names by their text alone, stopping at the first broken rule and
 * consulting no storage.
 */
#include "internal/domain/entities/user.hpp"

#include "internal/domain/entities/errors.hpp"

namespace quorrel::entities {

base::Result<void> User::Validate() const {
  if (Username.empty()) return ErrInvalidUsername;
  if (Email.empty()) return ErrInvalidEmail;
  if (Password.empty()) return ErrInvalidPassword;
  return {};
}

base::Result<void> CheckTimeZoneName(std::string_view name) {
  if (name.empty() || name.size() > kMaxTimeZoneLength) return ErrUnknownTimeZone;
  // True while the current part has no character yet. "Etc/GMT+5" passes; "/UTC" and "a//b" fail
  // at a slash met in this state, and "UTC/" fails after the loop.
  bool partStart = true;
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == '/') {
      if (partStart) return ErrUnknownTimeZone;
      partStart = true;
      continue;
    }
    if (!alnum && c != '_' && c != '+' && c != '-') return ErrUnknownTimeZone;
    if (partStart && c == '-') return ErrUnknownTimeZone;
    partStart = false;
  }
  if (partStart) return ErrUnknownTimeZone;
  return {};
}

}  // namespace quorrel::entities
