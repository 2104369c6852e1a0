/*
 * Reads one row from left to right, each call taking the next column. The first error is kept and
 * turns later reads into no-ops, so calls can be chained and checked once, through Done.
 */
#include "internal/infrastructure/database/postgres/row_reader.hpp"

namespace quorrel::postgres {

namespace {

// On failure `out` keeps its former value.
template <typename T, typename Read>
void readInto(std::optional<base::Error>& error, int& column, T& out, Read read) {
  if (error) return;
  auto value = read(column++);
  if (!value) {
    error = value.error();
    return;
  }
  out = std::move(*value);
}

}  // namespace

RowReader& RowReader::Int(std::int64_t& out) {
  readInto(error_, column_, out, [this](int c) { return rows_.Int64(row_, c); });
  return *this;
}

RowReader& RowReader::Text(std::string& out) {
  readInto(error_, column_, out, [this](int c) { return rows_.String(row_, c); });
  return *this;
}

RowReader& RowReader::Bool(bool& out) {
  readInto(error_, column_, out, [this](int c) { return rows_.Bool(row_, c); });
  return *this;
}

RowReader& RowReader::Time(entities::ZonedTime& out) {
  if (error_) return *this;
  const auto wall = rows_.Time(row_, column_++);
  if (!wall) {
    error_ = wall.error();
    return *this;
  }
  out = entities::ZonedTime::FromUnix(wall->seconds, wall->nanos, 0);
  return *this;
}

// Check this before using the outputs: if the third read fails, only the first two were set.
base::Result<void> RowReader::Done() const {
  if (error_) return *error_;
  return {};
}

}  // namespace quorrel::postgres
