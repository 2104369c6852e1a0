#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/pg/wall_time.hpp"

struct pg_result;  // libpq's PGresult

namespace quorrel::pg {

// The outcome of one successful statement, every value in text form. Rows and columns are
// counted from 0. The typed readers fail with an error naming the column when a value is NULL
// or does not have the expected form.
class Rows {
 public:
  Rows();
  explicit Rows(pg_result* result);  // takes ownership
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  int Count() const;
  int Columns() const;
  bool IsNull(int row, int column) const;
  // The raw text; empty for NULL.
  std::string_view Text(int row, int column) const;

  base::Result<std::string> String(int row, int column) const;
  base::Result<std::int64_t> Int64(int row, int column) const;
  base::Result<bool> Bool(int row, int column) const;
  // DATE, TIMESTAMP or TIMESTAMPTZ text.
  base::Result<WallTime> Time(int row, int column) const;

  // Rows inserted, updated, deleted, or selected by the statement; 0 when it reports none.
  std::int64_t AffectedRows() const;

 private:
  base::Error columnError(int row, int column, std::string_view what) const;
  // The cell's text, or nothing for NULL or a cell outside the result.
  std::optional<std::string_view> cellAt(int row, int column) const;
  int rows_ = 0, columns_ = 0;
  struct Clear {
    void operator()(pg_result* r) const;
  };
  std::unique_ptr<pg_result, Clear> result_;
};

}  // namespace quorrel::pg
