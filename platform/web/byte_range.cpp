/*
 * Turns a range header into start and length pairs that lie within `size` bytes. ParseRange walks
 * the comma-separated items once and tells malformed input (Invalid) from well-formed ranges that
 * all miss the content (NoOverlap). After Invalid, `ranges` may still hold the items read before
 * the bad one.
 */
#include "platform/web/byte_range.hpp"

#include <limits>

#include "platform/text/text.hpp"
#include "platform/web/headers.hpp"

namespace quorrel::web {

namespace {

// A non-empty run of decimal digits that fits in int64.
bool parseNumber(std::string_view s, std::int64_t& value) {
  if (s.empty()) return false;
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Tested before multiplying, because signed overflow is undefined.
    if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

RangeResult ParseRange(std::string_view header, std::int64_t size, std::vector<ByteRange>& ranges) {
  ranges.clear();
  if (header.empty()) return RangeResult::Ok;
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return RangeResult::Invalid;
  header.remove_prefix(kPrefix.size());
  bool droppedOne = false;
  while (true) {
    std::size_t comma = header.find(',');
    std::string_view item = text::TrimSpacesAndTabs(header.substr(0, comma));
    if (!item.empty()) {
      std::size_t dash = item.find('-');
      if (dash == std::string_view::npos) return RangeResult::Invalid;
      std::string_view first = text::TrimSpacesAndTabs(item.substr(0, dash));
      std::string_view last = text::TrimSpacesAndTabs(item.substr(dash + 1));
      ByteRange range;
      if (first.empty()) {
        // A suffix: the last N bytes.
        std::int64_t n;
        if (!parseNumber(last, n)) return RangeResult::Invalid;
        if (n == 0 || size == 0) {
          droppedOne = true;
        } else {
          // With size 100, -30 gives start 70 and length 30, while -500 is cut to the whole
          // content.
          if (n > size) n = size;
          range.start = size - n;
          range.length = n;
          ranges.push_back(range);
        }
      } else {
        std::int64_t start;
        if (!parseNumber(first, start)) return RangeResult::Invalid;
        std::int64_t end = 0;
        bool open = last.empty();
        if (!open && !parseNumber(last, end)) return RangeResult::Invalid;
        if (!open && start > end) return RangeResult::Invalid;
        if (start >= size) {
          droppedOne = true;
        } else {
          // The end is inclusive: with size 100, 90-200 is cut to 90..99, length 10.
          if (open || end >= size) end = size - 1;
          range.start = start;
          range.length = end - start + 1;
          ranges.push_back(range);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  // A range that misses is ignored as long as another fits. Empty items are skipped, so "bytes="
  // alone gives Ok without ranges.
  if (droppedOne && ranges.empty()) return RangeResult::NoOverlap;
  return RangeResult::Ok;
}

}  // namespace quorrel::web
