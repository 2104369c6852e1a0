/*
 * Defines the process-wide error values of the domain and one test that picks out the entry rules
 * among them. The header's extern declarations have to come first: a const at namespace scope
 * otherwise has internal linkage, and other sources could not link to it. A value counts as an
 * entry rule only because IsEntryRuleError lists it.
 */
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
const base::Error ErrTextHasNul = base::Error::New("text must not contain a NUL character");
// Not interchangeable with ErrInvalidEntryValue, though both concern a zero amount:
// IsEntryRuleError matches this one and not the other.
const base::Error ErrEntryValueZero = base::Error::New("value must not be zero");
// The bounds are those of a signed 32-bit integer, narrower than the 64-bit CounterEntry::Value.
const base::Error ErrEntryValueRange =
    base::Error::New("value must be a whole number from -2147483648 to 2147483647");
const base::Error ErrEntryDateFormat =
    base::Error::New("date must be a calendar day written YYYY-MM-DD");
const base::Error ErrEntryDateTooEarly = base::Error::New("date must not be before 1900-01-01");
const base::Error ErrEntryDateAfterToday = base::Error::New("date must not be after today");
const base::Error ErrImportSize = base::Error::New("entries must be a list of 1 to 10000 entries");

bool IsEntryRuleError(const base::Error& error) {
  // The list holds addresses, so no error is copied. A new entry rule has to be added here as
  // well, or it is answered with false.
  for (const base::Error* rule : {&ErrEntryValueZero, &ErrEntryValueRange, &ErrEntryDateFormat,
                                  &ErrEntryDateTooEarly, &ErrEntryDateAfterToday, &ErrImportSize}) {
    if (error.Is(*rule)) return true;
  }
  return false;
}
const base::Error ErrCredentialsUnchecked = base::Error::New("credentials could not be checked");

}  // namespace quorrel::entities
