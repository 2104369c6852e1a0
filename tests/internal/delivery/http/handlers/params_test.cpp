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

TEST(ParseDate, AcceptsOnlyRealDaysInTheExactForm) {
  struct Case {
    std::string text;
    const char* expected;  // RFC 3339 of the result, nullptr when refused
  };
  const std::vector<Case> cases = {
      {"2025-02-03", "2025-02-03T00:00:00Z"},
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"2000-02-29", "2000-02-29T00:00:00Z"},
      {"2025-12-31", "2025-12-31T00:00:00Z"},
      {"1900-02-29", nullptr},
      {"2025-02-29", nullptr},
      {"2025-02-30", nullptr},
      {"2025-04-31", nullptr},
      {"2025-13-01", nullptr},
      {"2025-00-10", nullptr},
      {"2025-01-00", nullptr},
      {"2025-2-3", nullptr},
      {"2025-02-03T00:00:00Z", nullptr},
      {" 2025-02-03", nullptr},
      {"2025/02/03", nullptr},
      {"", nullptr},
      {"+025-02-03", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = ParseDate(c.text);
    if (c.expected == nullptr) {
      EXPECT_FALSE(parsed) << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->Rfc3339(), c.expected);
      EXPECT_EQ(parsed->Offset(), 0);
    }
  }
}

}  // namespace
}  // namespace quorrel::handlers
