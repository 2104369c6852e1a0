#pragma once

#include "platform/base/error.hpp"

namespace quorrel::entities {

// The domain errors: fixed, process-wide values. Callers recognise them by identity
// (error.Is(ErrCounterNotFound) or ==), never by their text; no layer wraps them.
extern const base::Error ErrInvalidUsername;
extern const base::Error ErrInvalidEmail;
extern const base::Error ErrInvalidPassword;
extern const base::Error ErrInvalidCounterName;
extern const base::Error ErrInvalidUserID;
extern const base::Error ErrInvalidCounterID;
extern const base::Error ErrInvalidEntryValue;
extern const base::Error ErrUserNotFound;
extern const base::Error ErrCounterNotFound;
// An entry that is not one of the named counter's entries.
extern const base::Error ErrCounterEntryNotFound;
extern const base::Error ErrUserAlreadyExists;
extern const base::Error ErrInvalidCredentials;
// A time-zone name that is not one of the zone database's.
extern const base::Error ErrUnknownTimeZone;

}  // namespace quorrel::entities
