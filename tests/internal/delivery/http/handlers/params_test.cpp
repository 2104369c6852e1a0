/*
 * Runs ParseInt64 over one table of texts and expects a value for a whole decimal number within
 * the signed 64-bit range, and nullopt for the rest.
 */
#include "internal/delivery/http/handlers/params.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quorrel::handlers {
namespace {

TEST(ParseInt64, AcceptsOnlySignedDecimalWithin64Bits) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> expected;
  };
  // The two limits and their neighbours one step outside pin overflow: 9223372036854775807 parses,
  // while 9223372036854775808 gives nullopt instead of wrapping or clamping. Spaces around a
  // number are refused, not trimmed.
  const std::vector<Case> cases = {
      {"7", 7},
      {"+7", 7},
      {"007", 7},
      {"-3", -3},
      {"0", 0},
      {"-0", 0},
      {"3000000000", 3'000'000'000},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"abc", std::nullopt},
      {"1.5", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"++7", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInt64(c.text), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace quorrel::handlers
