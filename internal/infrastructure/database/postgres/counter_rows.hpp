#pragma once

// Mapping the rows of the counter-with-aggregates and the entry statements onto entities.

#include "internal/domain/entities/counter.hpp"
#include "internal/infrastructure/database/postgres/row_reader.hpp"
#include "platform/base/result.hpp"
#include "platform/pg/rows.hpp"

namespace quorrel::postgres {

// A counter's columns (of the table counters, aliased as needed) and its aggregates, which the
// statement computes from the running totals as t.total_value, t.entry_count and the
// w.*_value of the days.
const ColumnList<entities::CounterWithStats>& CounterWithStatsColumns();

// An entry's columns, of the table counter_entries.
const ColumnList<entities::CounterEntry>& EntryColumns();

// One row in the shape of CounterWithStatsColumns.
base::Result<entities::CounterWithStats> ReadCounterWithStats(const pg::Rows& rows, int row);

// Every row in that shape; an absent list when there are none.
base::Result<entities::CounterWithStatsList> ReadCounterWithStatsList(const pg::Rows& rows);

// The entry in the shape of EntryColumns, from `firstColumn` on.
base::Result<entities::CounterEntry> ReadCounterEntry(const pg::Rows& rows, int row,
                                                      int firstColumn = 0);

}  // namespace quorrel::postgres
