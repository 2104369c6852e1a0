#include "platform/pg/rows.hpp"

#include <libpq-fe.h>

#include <charconv>

namespace quorrel::pg {

void Rows::Clear::operator()(pg_result* r) const {
  PQclear(r);
}

Rows::Rows() = default;
Rows::Rows(pg_result* result) : result_(result) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&&) noexcept = default;
Rows::~Rows() = default;

int Rows::Count() const {
  return result_ ? PQntuples(result_.get()) : 0;
}
int Rows::Columns() const {
  return result_ ? PQnfields(result_.get()) : 0;
}

bool Rows::IsNull(int row, int column) const {
  return !result_ || row < 0 || row >= Count() || column < 0 || column >= Columns() ||
         PQgetisnull(result_.get(), row, column) != 0;
}

std::string_view Rows::Text(int row, int column) const {
  if (IsNull(row, column)) return {};
  return std::string_view(PQgetvalue(result_.get(), row, column),
                          static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

base::Error Rows::ColumnError(int row, int column, std::string_view what) const {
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

std::string Quoted(std::string_view text, std::string_view rest) {
  std::string out;
  out.append("\"").append(text).append("\"").append(rest);
  return out;
}

}  // namespace

base::Result<std::string> Rows::String(int row, int column) const {
  if (IsNull(row, column)) return ColumnError(row, column, "NULL is not a string");
  return std::string(Text(row, column));
}

base::Result<std::int64_t> Rows::Int64(int row, int column) const {
  if (IsNull(row, column)) return ColumnError(row, column, "NULL is not an integer");
  const std::string_view text = Text(row, column);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return ColumnError(row, column, Quoted(text, " is not a 64-bit integer"));
  }
  return value;
}

base::Result<bool> Rows::Bool(int row, int column) const {
  if (IsNull(row, column)) return ColumnError(row, column, "NULL is not a boolean");
  const std::string_view text = Text(row, column);
  if (text == "t") return true;
  if (text == "f") return false;
  return ColumnError(row, column, Quoted(text, " is not a boolean"));
}

base::Result<WallTime> Rows::Time(int row, int column) const {
  if (IsNull(row, column)) return ColumnError(row, column, "NULL is not a time");
  auto parsed = ParseWallTime(Text(row, column));
  if (!parsed) return ColumnError(row, column, parsed.error().Message());
  return parsed;
}

std::int64_t Rows::AffectedRows() const {
  if (!result_) return 0;
  const char* text = PQcmdTuples(result_.get());
  std::int64_t value = 0;
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

}  // namespace quorrel::pg
