#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/json/schema.hpp"
#include "platform/json/value.hpp"

namespace quorrel::json {

// Objects and arrays may nest this deep; one more level is a syntax error.
inline constexpr std::size_t kMaxDepth = 10000;

// Decodes the first JSON value of `text` (leading whitespace allowed; whatever follows the value
// is not read). Failures carry the exact texts clients see: "EOF" for no value at all,
// "unexpected EOF" when the text ends inside the value, "invalid character 'c' <context>" for a
// syntax error, and a type-mismatch text for a number that does not fit a double.
base::Result<Value> Decode(std::string_view text);

// What DecodeRecord returns (wrapped, after the member's key) when an optional text member holds
// neither text nor null.
extern const base::Error ErrNotText;

// Decodes the first JSON value of `text` into `record`, which must match `schema`. An object
// fills the fields whose keys match its members (exactly, or else ignoring case); null members,
// unknown members and a top-level null change nothing; a later duplicate wins. After a value of
// the wrong type the rest is still decoded, and the first mismatch is returned.
//
// An optional text member is the exception: null empties it, and any value but text empties it
// too without being a mismatch. When the record decoded otherwise, the first such member whose
// last value was not text gives "<key>: " wrapping ErrNotText.
base::Result<void> DecodeRecord(std::string_view text, const RecordSchema& schema, void* record);

}  // namespace quorrel::json
