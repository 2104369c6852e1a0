#pragma once

#include <cstddef>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/json/schema.hpp"

namespace quorrel::json {

// Checks every field of `record` (which must match `schema`) against its rules. The fields are
// taken in table order; a field's first failing rule gives one line
//   Key: '<Type>.<Field>' Error:Field validation for '<Field>' failed on the '<rule>' tag
// and the lines are joined by "\n". Rules: required (text not empty, integer not 0), min and max
// (length in code points, inclusive), email (IsEmail).
base::Result<void> ValidateRecord(const RecordSchema& schema, const void* record);

// Whether the whole of `text` is an e-mail address: a dot-atom or quoted-string local part, "@",
// and a domain of at least two labels whose final label does not start or end with a digit.
bool IsEmail(std::string_view text);

}  // namespace quorrel::json
