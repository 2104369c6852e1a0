/*
 * Turns result rows into counters and entries. Each column list pairs a column name with the
 * member it fills, and the readers below go through these lists, so a statement's columns and the
 * members they land in are kept together in one place. The first value that cannot be read ends
 * the call with its error.
 */
#include "internal/infrastructure/database/postgres/counter_rows.hpp"

namespace quorrel::postgres {

using entities::CounterEntry;
using entities::CounterWithStats;

// COALESCE turns the null of a counter without a matching t or w row into 0, as the members are
// read as plain values.
const ColumnList<CounterWithStats>& CounterWithStatsColumns() {
  static const ColumnList<CounterWithStats> columns = {
      {"id", &CounterWithStats::ID},
      {"user_id", &CounterWithStats::UserID},
      {"name", &CounterWithStats::Name},
      {"description", &CounterWithStats::Description},
      {"created_at", &CounterWithStats::CreatedAt},
      {"updated_at", &CounterWithStats::UpdatedAt},
      {"total_value", &CounterWithStats::TotalValue, "COALESCE(t.total_value, 0)"},
      {"today_value", &CounterWithStats::TodayValue, "COALESCE(w.today_value, 0)"},
      {"week_value", &CounterWithStats::WeekValue, "COALESCE(w.week_value, 0)"},
      {"month_value", &CounterWithStats::MonthValue, "COALESCE(w.month_value, 0)"},
      {"entry_count", &CounterWithStats::EntryCount, "COALESCE(t.entry_count, 0)"},
  };
  return columns;
}

const ColumnList<CounterEntry>& EntryColumns() {
  static const ColumnList<CounterEntry> columns = {
      {"id", &CounterEntry::ID},
      {"counter_id", &CounterEntry::CounterID},
      {"value", &CounterEntry::Value},
      {"date", &CounterEntry::Date},
      {"created_at", &CounterEntry::CreatedAt},
  };
  return columns;
}

base::Result<CounterWithStats> ReadCounterWithStats(const pg::Rows& rows, int row) {
  CounterWithStats c;
  if (auto read = CounterWithStatsColumns().Read(rows, row, c); !read) return read.error();
  return c;
}

base::Result<entities::CounterWithStatsList> ReadCounterWithStatsList(const pg::Rows& rows) {
  entities::CounterWithStatsList list;
  if (rows.Count() == 0) return list;
  // Each counter is read in its place in the list: no copy of it on the way.
  list.emplace(static_cast<std::size_t>(rows.Count()));
  const auto& columns = CounterWithStatsColumns();
  for (int row = 0; row < rows.Count(); ++row) {
    // One unreadable row fails the whole call, and the rows already read are dropped with the
    // list.
    if (auto read = columns.Read(rows, row, (*list)[static_cast<std::size_t>(row)]); !read) {
      return read.error();
    }
  }
  return list;
}

// With `firstColumn` 2, the five entry columns are read from columns 2 to 6, behind two others.
base::Result<CounterEntry> ReadCounterEntry(const pg::Rows& rows, int row, int firstColumn) {
  CounterEntry entry;
  if (auto read = EntryColumns().Read(rows, row, entry, firstColumn); !read) return read.error();
  return entry;
}

}  // namespace quorrel::postgres
