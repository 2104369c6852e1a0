#pragma once

// Reading result columns into entity fields; shared by the repositories of this package.

#include <optional>
#include <string>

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

}  // namespace quorrel::postgres
