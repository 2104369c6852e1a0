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
// A text (a name, a description, a search) holding a NUL character, which no text stored can
// hold. Its text is what the client is told.
extern const base::Error ErrTextHasNul;

// The rules of an entry's amount and day as the entry routes check them. Their texts are what
// the client is told (an import puts the entry's place in front: "entries[3]: ...").
extern const base::Error ErrEntryValueZero;
extern const base::Error ErrEntryValueRange;
extern const base::Error ErrEntryDateFormat;
extern const base::Error ErrEntryDateTooEarly;
extern const base::Error ErrEntryDateAfterToday;
// An import of no entries or of more than one request may hold.
extern const base::Error ErrImportSize;
// Whether `error` is, or wraps, one of the six above.
bool IsEntryRuleError(const base::Error& error);
// A login whose credentials could not be checked (the account could not be read): refused like
// wrong credentials, but not the caller's failure.
extern const base::Error ErrCredentialsUnchecked;

}  // namespace quorrel::entities
