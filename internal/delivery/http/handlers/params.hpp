#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorrel::handlers {

// A decimal integer: an optional "+" or "-", one or more ASCII digits and nothing else, within
// the signed 64-bit range (leading zeros allowed).
std::optional<std::int64_t> ParseInt64(std::string_view text);

}  // namespace quorrel::handlers
