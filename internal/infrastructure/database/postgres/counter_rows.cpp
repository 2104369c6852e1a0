#include "internal/infrastructure/database/postgres/counter_rows.hpp"

#include "internal/infrastructure/database/postgres/row_reader.hpp"

namespace quorrel::postgres {

base::Result<entities::CounterWithStats> ReadCounterWithStats(const pg::Rows& rows, int row) {
  entities::CounterWithStats c;
  auto read = RowReader(rows, row)
                  .Int(c.ID)
                  .Int(c.UserID)
                  .Text(c.Name)
                  .Text(c.Description)
                  .Time(c.CreatedAt)
                  .Time(c.UpdatedAt)
                  .Int(c.TotalValue)
                  .Int(c.TodayValue)
                  .Int(c.WeekValue)
                  .Int(c.MonthValue)
                  .Int(c.EntryCount)
                  .Done();
  if (!read) return read.error();
  return c;
}

base::Result<entities::CounterWithStatsList> ReadCounterWithStatsList(const pg::Rows& rows) {
  entities::CounterWithStatsList list;
  for (int row = 0; row < rows.Count(); ++row) {
    auto counter = ReadCounterWithStats(rows, row);
    if (!counter) return counter.error();
    if (!list) list.emplace().reserve(static_cast<std::size_t>(rows.Count()));
    list->push_back(std::move(*counter));
  }
  return list;
}

}  // namespace quorrel::postgres
