#pragma once

// Mapping the rows of the counter-with-aggregates and the entry statements onto entities.

#include "internal/domain/entities/counter.hpp"
#include "platform/base/result.hpp"
#include "platform/pg/rows.hpp"

namespace quorrel::postgres {

// One row whose columns are, in order: id, user_id, name, description, created_at, updated_at,
// total_value, today_value, week_value, month_value, entry_count.
base::Result<entities::CounterWithStats> ReadCounterWithStats(const pg::Rows& rows, int row);

// Every row in that shape; an absent list when there are none.
base::Result<entities::CounterWithStatsList> ReadCounterWithStatsList(const pg::Rows& rows);

// The entry whose columns are, from `firstColumn` on: id, counter_id, value, date, created_at.
base::Result<entities::CounterEntry> ReadCounterEntry(const pg::Rows& rows, int row,
                                                      int firstColumn = 0);

}  // namespace quorrel::postgres
