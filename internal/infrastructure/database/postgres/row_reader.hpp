#pragma once

// Reading result columns into entity fields; shared by the repositories of this package.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/domain/entities/user.hpp"
#include "platform/base/result.hpp"
#include "platform/pg/rows.hpp"

namespace quorrel::postgres {

// Reads consecutive columns of one row, stopping at the first failure, which it keeps.
class RowReader {
 public:
  RowReader(const pg::Rows& rows, int row) : rows_(rows), row_(row) {}

  RowReader& Int(std::int64_t& out);
  RowReader& Text(std::string& out);
  RowReader& Bool(bool& out);
  // DATE or TIMESTAMP: the stored wall-clock value at offset 0.
  RowReader& Time(entities::ZonedTime& out);
  // Passes over columns that are read otherwise.
  RowReader& Skip(int columns) {
    column_ += columns;
    return *this;
  }

  base::Result<void> Done() const;

 private:
  const pg::Rows& rows_;
  int row_;
  int column_ = 0;
  std::optional<base::Error> error_;
};

// The columns an entity is read from, in one list that gives both the select list of a statement
// and the order the row is read in; so a field is added in one place. A column is a table's
// column by name (qualified as the statement needs) or an expression of the statement's own,
// named by an alias.
template <typename Entity>
class ColumnList {
 public:
  using Member = std::variant<std::int64_t Entity::*, std::string Entity::*, bool Entity::*,
                              entities::ZonedTime Entity::*>;
  struct Column {
    std::string_view name;
    Member member;
    // Empty for the table's column `name`; otherwise what the statement selects as `name`.
    std::string_view expression = {};
  };

  ColumnList(std::initializer_list<Column> columns) : columns_(columns) {}

  // "p.a, p.b, ..." for the prefix "p." (which may be empty); an expression column as
  // "<expression> AS <name>".
  std::string Select(std::string_view prefix = {}) const {
    std::string out;
    for (const Column& column : columns_) {
      if (!out.empty()) out += ", ";
      if (column.expression.empty()) {
        (out += prefix) += column.name;
      } else {
        ((out += column.expression) += " AS ") += column.name;
      }
    }
    return out;
  }

  // Reads the columns in order from `firstColumn` on into `entity`.
  base::Result<void> Read(const pg::Rows& rows, int row, Entity& entity,
                          int firstColumn = 0) const {
    RowReader reader(rows, row);
    reader.Skip(firstColumn);
    for (const Column& column : columns_) {
      std::visit([&](auto member) { readInto(reader, entity.*member); }, column.member);
    }
    return reader.Done();
  }

  int Size() const { return static_cast<int>(columns_.size()); }

 private:
  static void readInto(RowReader& reader, std::int64_t& out) { reader.Int(out); }
  static void readInto(RowReader& reader, std::string& out) { reader.Text(out); }
  static void readInto(RowReader& reader, bool& out) { reader.Bool(out); }
  static void readInto(RowReader& reader, entities::ZonedTime& out) { reader.Time(out); }

  std::vector<Column> columns_;
};

}  // namespace quorrel::postgres
