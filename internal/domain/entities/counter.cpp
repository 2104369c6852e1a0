/*
 * Each check returns the shared error constant of the first rule broken; an empty result means
 * success.
 */
#include "internal/domain/entities/counter.hpp"

#include "internal/domain/entities/errors.hpp"

namespace quorrel::entities {

base::Result<void> Counter::Validate() const {
  if (Name.empty()) return ErrInvalidCounterName;
  if (UserID <= 0) return ErrInvalidUserID;
  return {};
}

base::Result<void> CounterEntry::Validate() const {
  if (CounterID <= 0) return ErrInvalidCounterID;
  // Negative amounts pass; only 0 is refused.
  if (Value == 0) return ErrInvalidEntryValue;
  return {};
}

}  // namespace quorrel::entities
