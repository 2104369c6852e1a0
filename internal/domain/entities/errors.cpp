#include "internal/domain/entities/errors.hpp"

namespace quorrel::entities {

const base::Error ErrInvalidUsername = base::Error::New("username is required");
const base::Error ErrInvalidEmail = base::Error::New("email is required");
const base::Error ErrInvalidPassword = base::Error::New("password is required");
const base::Error ErrInvalidCounterName = base::Error::New("counter name is required");
const base::Error ErrInvalidUserID = base::Error::New("invalid user ID");
const base::Error ErrInvalidCounterID = base::Error::New("invalid counter ID");
const base::Error ErrInvalidEntryValue = base::Error::New("entry value cannot be zero");
const base::Error ErrUserNotFound = base::Error::New("user not found");
const base::Error ErrCounterNotFound = base::Error::New("counter not found");
const base::Error ErrCounterEntryNotFound = base::Error::New("counter entry not found");
const base::Error ErrUserAlreadyExists = base::Error::New("user already exists");
const base::Error ErrInvalidCredentials = base::Error::New("invalid credentials");
const base::Error ErrUnknownTimeZone = base::Error::New("unknown time zone");

}  // namespace quorrel::entities
