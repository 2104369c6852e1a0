/*
 * Reads a libpq result whose values arrive as text. The row and column counts are taken once, when
 * the result is adopted, and the cell readers go through cellAt, which checks them. The typed
 * readers then parse that text and turn a missing or malformed value into an error built by
 * columnError.
 */
#include "platform/pg/rows.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <utility>

namespace quorrel::pg {

void Rows::Clear::operator()(pg_result* r) const {
  PQclear(r);
}

Rows::Rows() = default;
// A null result counts as 0 by 0, so cellAt turns down any cell before it reaches libpq.
Rows::Rows(pg_result* result)
    : rows_(result ? PQntuples(result) : 0),
      columns_(result ? PQnfields(result) : 0),
      result_(result) {}
// The source's counts are zeroed along with its result; left as they were, they would let cellAt
// past its range check with no result behind it.
Rows::Rows(Rows&& other) noexcept
    : rows_(std::exchange(other.rows_, 0)),
      columns_(std::exchange(other.columns_, 0)),
      result_(std::move(other.result_)) {}

Rows& Rows::operator=(Rows&& other) noexcept {
  rows_ = std::exchange(other.rows_, 0);
  columns_ = std::exchange(other.columns_, 0);
  // Frees the result held before, so views taken from it by Text dangle from here on.
  result_ = std::move(other.result_);
  return *this;
}
Rows::~Rows() = default;

int Rows::Count() const {
  return rows_;
}
int Rows::Columns() const {
  return columns_;
}

// The view points into the result's own memory: it outlives a move of this Rows, but not the
// result.
std::optional<std::string_view> Rows::cellAt(int row, int column) const {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return std::nullopt;
  // A NULL has length 0, so only an empty value needs the second question.
  const int length = PQgetlength(result_.get(), row, column);
  if (length == 0 && PQgetisnull(result_.get(), row, column) != 0) return std::nullopt;
  return std::string_view(PQgetvalue(result_.get(), row, column), static_cast<std::size_t>(length));
}

// Also true for a cell outside the result.
bool Rows::IsNull(int row, int column) const {
  return !cellAt(row, column);
}

std::string_view Rows::Text(int row, int column) const {
  return cellAt(row, column).value_or(std::string_view());
}

base::Error Rows::columnError(int row, int column, std::string_view what) const {
  // Built by appending: g++ 12 at -O3 warns falsely about "literal" + std::string (-Wrestrict).
  std::string message = "cannot read column ";
  const char* name =
      result_ && column >= 0 && column < Columns() ? PQfname(result_.get(), column) : nullptr;
  if (name != nullptr) {
    message.append("\"").append(name).append("\"");
  } else {
    message.append("#").append(std::to_string(column));
  }
  message.append(" of row ").append(std::to_string(row)).append(": ").append(what);
  return base::Error::New(std::move(message));
}

namespace {

std::string quoted(std::string_view text, std::string_view rest) {
  std::string out;
  out.append("\"").append(text).append("\"").append(rest);
  return out;
}

}  // namespace

base::Result<std::string> Rows::String(int row, int column) const {
  const auto cell = cellAt(row, column);
  if (!cell) return columnError(row, column, "NULL is not a string");
  return std::string(*cell);
}

base::Result<std::int64_t> Rows::Int64(int row, int column) const {
  const auto cell = cellAt(row, column);
  if (!cell) return columnError(row, column, "NULL is not an integer");
  const std::string_view text = *cell;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow and empty text set ec. The end check catches trailing characters: "12.5" parses as 12
  // and stops at the point, so it is refused.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return columnError(row, column, quoted(text, " is not a 64-bit integer"));
  }
  return value;
}

base::Result<bool> Rows::Bool(int row, int column) const {
  const auto cell = cellAt(row, column);
  if (!cell) return columnError(row, column, "NULL is not a boolean");
  const std::string_view text = *cell;
  // PostgreSQL writes a boolean as t or f; other spellings, such as "true" from a cast to text,
  // are refused.
  if (text == "t") return true;
  if (text == "f") return false;
  return columnError(row, column, quoted(text, " is not a boolean"));
}

base::Result<WallTime> Rows::Time(int row, int column) const {
  const auto cell = cellAt(row, column);
  if (!cell) return columnError(row, column, "NULL is not a time");
  auto parsed = ParseWallTime(*cell);
  if (!parsed) return columnError(row, column, parsed.error().Message());
  return parsed;
}

std::int64_t Rows::AffectedRows() const {
  if (!result_) return 0;
  const char* text = PQcmdTuples(result_.get());
  std::int64_t value = 0;
  // For a command that reports no count libpq gives an empty string; from_chars then fails and
  // leaves value at 0.
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

}  // namespace quorrel::pg
