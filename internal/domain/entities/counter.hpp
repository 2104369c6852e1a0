#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/domain/entities/user.hpp"
#include "platform/base/result.hpp"
#include "platform/json/fields.hpp"

namespace quorrel::entities {

// A named tally owned by one user.
struct Counter {
  std::int64_t ID = 0;
  std::int64_t UserID = 0;
  std::string Name;
  std::string Description;
  ZonedTime CreatedAt;
  ZonedTime UpdatedAt;

  // The first of: an empty name, a user id of 0 or less.
  base::Result<void> Validate() const;

  static constexpr auto Fields() {
    return json::Fields(json::Field("ID", "id", &Counter::ID),
                        json::Field("UserID", "user_id", &Counter::UserID),
                        json::Field("Name", "name", &Counter::Name),
                        json::Field("Description", "description", &Counter::Description),
                        json::Field("CreatedAt", "created_at", &Counter::CreatedAt),
                        json::Field("UpdatedAt", "updated_at", &Counter::UpdatedAt));
  }
};

// One signed amount added to a counter for one calendar day.
struct CounterEntry {
  std::int64_t ID = 0;
  std::int64_t CounterID = 0;
  std::int64_t Value = 0;
  ZonedTime Date;
  ZonedTime CreatedAt;

  // The first of: a counter id of 0 or less, a value of 0.
  base::Result<void> Validate() const;

  static constexpr auto Fields() {
    return json::Fields(json::Field("ID", "id", &CounterEntry::ID),
                        json::Field("CounterID", "counter_id", &CounterEntry::CounterID),
                        json::Field("Value", "value", &CounterEntry::Value),
                        json::Field("Date", "date", &CounterEntry::Date),
                        json::Field("CreatedAt", "created_at", &CounterEntry::CreatedAt));
  }
};

// A counter with the aggregates of its entries. An extension, so that it encodes as one flat
// object of eleven keys, the counter's six first; Validate is the counter's.
struct CounterWithStats : Counter {
  std::int64_t TotalValue = 0;
  std::int64_t TodayValue = 0;
  std::int64_t WeekValue = 0;
  std::int64_t MonthValue = 0;
  std::int64_t EntryCount = 0;

  static constexpr auto Fields() {
    return std::tuple_cat(
        json::InheritFields<CounterWithStats>(Counter::Fields()),
        json::Fields(json::Field("TotalValue", "total_value", &CounterWithStats::TotalValue),
                     json::Field("TodayValue", "today_value", &CounterWithStats::TodayValue),
                     json::Field("WeekValue", "week_value", &CounterWithStats::WeekValue),
                     json::Field("MonthValue", "month_value", &CounterWithStats::MonthValue),
                     json::Field("EntryCount", "entry_count", &CounterWithStats::EntryCount)));
  }
};

// The total of one calendar day.
struct DailyStat {
  ZonedTime Date;  // midnight, offset 0
  std::int64_t Total = 0;

  static constexpr auto Fields() {
    return json::Fields(json::Field("Date", "date", &DailyStat::Date),
                        json::Field("Total", "total", &DailyStat::Total));
  }
};

// Lists as repositories return them: absent (encoded as null) when a query yields no rows.
using CounterWithStatsList = std::optional<std::vector<CounterWithStats>>;
using CounterEntryList = std::optional<std::vector<CounterEntry>>;
using DailyStatList = std::optional<std::vector<DailyStat>>;

}  // namespace quorrel::entities
