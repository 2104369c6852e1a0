#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorrel::web {

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

enum class RangeResult {
  Ok,         // `ranges` holds the satisfiable ranges (none for an empty header)
  Invalid,    // not a well-formed "bytes=" range set
  NoOverlap,  // well formed, but no range overlaps the content
};

// Parses a Range header value against content of `size` bytes: "bytes=0-99", "bytes=100-",
// "bytes=-500" and comma-separated lists of them. Ranges that start at or beyond the end are
// dropped; an end beyond the content is cut to its last byte.
RangeResult ParseRange(std::string_view header, std::int64_t size, std::vector<ByteRange>& ranges);

}  // namespace quorrel::web
