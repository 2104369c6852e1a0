#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/timeutil/zoned_time.hpp"

namespace quorrel::handlers {

// A decimal integer: an optional "+" or "-", one or more ASCII digits and nothing else, within
// the signed 64-bit range (leading zeros allowed).
std::optional<std::int64_t> ParseInt64(std::string_view text);

// A date written exactly as YYYY-MM-DD that names a real calendar day: midnight of that day at
// offset 0.
std::optional<timeutil::ZonedTime> ParseDate(std::string_view text);

}  // namespace quorrel::handlers
