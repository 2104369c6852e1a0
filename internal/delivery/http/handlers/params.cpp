/*
 * Reads single values out of requests, an integer from text and a text member from a decoded JSON
 * body, and reports bad input through the returned value.
 */
#include "internal/delivery/http/handlers/params.hpp"

#include <limits>

#include "platform/text/text.hpp"

namespace quorrel::handlers {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::int64_t> ParseInt64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that the minimum value fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    int digit = c - '0';
    // Tests for overflow before it happens. For a last digit 8 the limit is -922337203685477580,
    // and that prefix passes and gives the minimum; for 9 the division truncates to
    // -922337203685477579 and the same prefix is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // Without a minus sign the minimum has no 64-bit counterpart, so negating it would overflow.
  if (value == kMin) return std::nullopt;
  return -value;
}

TextMember FindTextMember(const json::Value& body, std::string_view key) {
  const json::Value* member = body.Find(key);
  if (member == nullptr && body.IsObject()) {
    for (const auto& [name, value] : body.AsObject()) {
      if (text::EqualsIgnoreCase(name, key)) {
        member = &value;
        break;
      }
    }
  }
  if (member == nullptr || member->IsNull()) return {};
  if (!member->IsString()) return {false, std::nullopt};
  return {true, member->AsString()};
}

}  // namespace quorrel::handlers
