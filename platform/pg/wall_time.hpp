#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/result.hpp"

namespace quorrel::pg {

// A civil date and time as the server prints it, counted from 1970-01-01 00:00:00 as if it were
// UTC. A DATE reads as its midnight; a value printed with a zone offset is moved to UTC.
struct WallTime {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;  // 0 <= nanos < 1'000'000'000

  bool operator==(const WallTime&) const = default;
};

// Parses the ISO forms that the server prints for DATE, TIMESTAMP and TIMESTAMPTZ with
// DateStyle "ISO": "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS[.fraction]", optionally followed by a zone
// offset "+HH", "+HH:MM" or "+HH:MM:SS" and by " BC". Years may have more than four digits.
// "infinity" and anything malformed are errors.
base::Result<WallTime> ParseWallTime(std::string_view text);

}  // namespace quorrel::pg
