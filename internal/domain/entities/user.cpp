/*
 * Checks only that three text fields are non-empty, stopping at the first failure; format and
 * length go unexamined.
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

}  // namespace quorrel::entities
