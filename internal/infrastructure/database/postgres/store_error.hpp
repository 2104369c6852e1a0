#pragma once

// The database's refusals that stand for a domain error, found by their codes.

#include "internal/domain/entities/errors.hpp"
#include "platform/base/error.hpp"
#include "platform/pg/sqlstate.hpp"

namespace quorrel::postgres {

// A refusal of text the caller gave (a NUL character) as entities::ErrTextHasNul; any other
// error unchanged.
inline base::Error TextRefusal(const base::Error& error) {
  if (error.Code() == pg::sqlstate::kCharacterNotInRepertoire) return entities::ErrTextHasNul;
  return error;
}

// An entry whose counter went away before the entry was stored (the foreign key's refusal) as
// entities::ErrCounterNotFound; any other error unchanged.
inline base::Error CounterGone(const base::Error& error) {
  if (error.Code() == pg::sqlstate::kForeignKeyViolation) return entities::ErrCounterNotFound;
  return error;
}

}  // namespace quorrel::postgres
