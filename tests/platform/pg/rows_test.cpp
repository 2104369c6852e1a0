/*
 * Checks how Rows reads integers, texts and NULLs out of a libpq result, without a database
 * server. The column helper builds a PGresult in memory and hands it to Rows, and the tests then
 * read cells by zero-based row and column. Both values and exact error messages are compared, so
 * rewording an integer error breaks these tests.
 */
#include "platform/pg/rows.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::pg {
namespace {

// A one-column result made on the client, one row per value; nullopt is NULL.
Rows column(const std::vector<std::optional<std::string>>& values) {
  PGresult* result = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
  PGresAttDesc attribute{};
  attribute.name = const_cast<char*>("value");
  attribute.typlen = -1;
  // The attributes must be set before any value, because PQsetvalue checks the column number
  // against them.
  PQsetResultAttrs(result, 1, &attribute);
  // PQsetvalue can append only at the index equal to the current row count, so rows are added in
  // ascending order. A length of -1 stores NULL, while a length of 0 stores an empty text.
  for (std::size_t row = 0; row < values.size(); ++row) {
    const auto& value = values[row];
    PQsetvalue(result, static_cast<int>(row), 0, value ? const_cast<char*>(value->data()) : nullptr,
               value ? static_cast<int>(value->size()) : -1);
  }
  return Rows(result);
}

TEST(RowsTest, IntegersOfEveryLengthAndSign) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;  // nullopt: refused
  };
  // The largest 18-digit number is below INT64_MAX, so overflow first becomes possible at 19
  // digits. INT64_MIN has a magnitude one above INT64_MAX, so it cannot be read as a positive
  // int64 and then negated. Leading zeros do not count towards the limit: the long text ending in
  // 42 is accepted.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"7", 7},
      {"007", 7},
      {"-42", -42},
      {"123456789012345678", 123456789012345678},    // 18 digits, read without overflow checks
      {"-123456789012345678", -123456789012345678},  //
      {"1234567890123456789", 1234567890123456789},  // 19 digits, read with them
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"00000000000000000000000042", 42},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+5", std::nullopt},
      {"--5", std::nullopt},
      {"5-", std::nullopt},
      {"1.5", std::nullopt},
      {" 5", std::nullopt},
      {"12a", std::nullopt},
      {"1:", std::nullopt},  // ':' follows '9'
      {"1/", std::nullopt},  // '/' precedes '0'
  };
  std::vector<std::optional<std::string>> texts;
  for (const Case& c : cases)
    texts.emplace_back(c.text);
  const Rows rows = column(texts);
  // Row n holds the text of cases[n], since the texts were added in table order.
  for (int row = 0; row < rows.Count(); ++row) {
    const Case& c = cases[row];
    const auto read = rows.Int64(row, 0);
    if (c.value) {
      ASSERT_TRUE(read.ok()) << c.text << ": " << read.error().Message();
      EXPECT_EQ(*read, *c.value) << c.text;
    } else {
      ASSERT_FALSE(read.ok()) << c.text;
      EXPECT_EQ(read.error().Message(), "cannot read column \"value\" of row " +
                                            std::to_string(row) + ": \"" + c.text +
                                            "\" is not a 64-bit integer");
    }
  }
}

TEST(RowsTest, NullIsNotAnEmptyText) {
  const Rows rows = column({std::nullopt, "", "x"});
  EXPECT_TRUE(rows.IsNull(0, 0));
  EXPECT_FALSE(rows.String(0, 0).ok());
  EXPECT_FALSE(rows.IsNull(1, 0));
  EXPECT_EQ(*rows.String(1, 0), "");
  EXPECT_EQ(*rows.String(2, 0), "x");
  EXPECT_EQ(rows.Int64(0, 0).error().Message(),
            "cannot read column \"value\" of row 0: NULL is not an integer");
  // Outside the result reads as NULL.
  EXPECT_TRUE(rows.IsNull(3, 0));
  EXPECT_TRUE(rows.IsNull(0, 1));
}

}  // namespace
}  // namespace quorrel::pg
