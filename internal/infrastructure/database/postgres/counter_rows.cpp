#include "internal/infrastructure/database/postgres/counter_rows.hpp"

#include "internal/infrastructure/database/postgres/row_reader.hpp"

namespace quorrel::postgres {

namespace {

base::Result<void> readInto(const pg::Rows& rows, int row, entities::CounterWithStats& c) {
  return RowReader(rows, row)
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
}

}  // namespace

base::Result<entities::CounterWithStats> ReadCounterWithStats(const pg::Rows& rows, int row) {
  entities::CounterWithStats c;
  if (auto read = readInto(rows, row, c); !read) return read.error();
  return c;
}

base::Result<entities::CounterWithStatsList> ReadCounterWithStatsList(const pg::Rows& rows) {
  entities::CounterWithStatsList list;
  if (rows.Count() == 0) return list;
  // Each counter is read in its place in the list: no copy of it on the way.
  list.emplace(static_cast<std::size_t>(rows.Count()));
  for (int row = 0; row < rows.Count(); ++row) {
    if (auto read = readInto(rows, row, (*list)[static_cast<std::size_t>(row)]); !read) {
      return read.error();
    }
  }
  return list;
}

base::Result<entities::CounterEntry> ReadCounterEntry(const pg::Rows& rows, int row,
                                                      int firstColumn) {
  entities::CounterEntry entry;
  RowReader reader(rows, row);
  reader.Skip(firstColumn);
  auto read = reader.Int(entry.ID)
                  .Int(entry.CounterID)
                  .Int(entry.Value)
                  .Time(entry.Date)
                  .Time(entry.CreatedAt)
                  .Done();
  if (!read) return read.error();
  return entry;
}

}  // namespace quorrel::postgres
