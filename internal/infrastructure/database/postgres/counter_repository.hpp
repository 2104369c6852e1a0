#pragma once

#include <memory>

#include "internal/domain/repositories/counter_repository.hpp"
#include "internal/infrastructure/database/postgres/store.hpp"

namespace quorrel::postgres {

// Counters and their entries in the tables counters and counter_entries. Aggregates are read
// from the running totals the database keeps (schema.cpp) in the statement that reads the
// counter, so their cost does not grow with the number of entries. No value from a caller becomes
// part of a statement's text except the integer number of days of GetDailyStats.
class CounterRepository final : public repositories::CounterRepository {
 public:
  explicit CounterRepository(DatabaseHandle db) : db_(std::move(db)) {}

  // The entry is stored under its UTC calendar date, whatever offset its Date carries.
  boost::asio::awaitable<base::Result<void>> AddEntry(base::CallContext context,
                                                      std::int64_t userID,
                                                      std::optional<entities::ZonedTime> day,
                                                      entities::CounterEntry& entry) override;
  boost::asio::awaitable<base::Result<bool>> AddOwnedEntry(base::CallContext context,
                                                           std::int64_t userID,
                                                           std::optional<entities::ZonedTime> day,
                                                           entities::CounterEntry& entry) override;
  boost::asio::awaitable<base::Result<entities::ZonedTime>> UserToday(base::CallContext context,
                                                                      std::int64_t userID) override;
  boost::asio::awaitable<base::Result<entities::CounterEntry>> UpdateEntry(
      base::CallContext context, std::int64_t counterID, std::int64_t entryID, std::int64_t userID,
      std::int64_t value, std::optional<entities::ZonedTime> day) override;
  // One statement: the amounts and days travel as two array parameters.
  boost::asio::awaitable<base::Result<std::int64_t>> ImportEntries(
      base::CallContext context, std::int64_t counterID,
      std::vector<std::pair<std::int64_t, entities::ZonedTime>> entries) override;
  boost::asio::awaitable<base::Result<void>> Create(base::CallContext context,
                                                    entities::Counter& counter) override;
  boost::asio::awaitable<base::Result<void>> Delete(base::CallContext context,
                                                    std::int64_t counterID,
                                                    std::int64_t userID) override;
  boost::asio::awaitable<base::Result<void>> DeleteEntry(base::CallContext context,
                                                         std::int64_t counterID,
                                                         std::int64_t entryID,
                                                         std::int64_t userID) override;
  boost::asio::awaitable<base::Result<bool>> Exists(base::CallContext context,
                                                    std::int64_t counterID,
                                                    std::int64_t userID) override;
  boost::asio::awaitable<base::Result<entities::CounterWithStats>> FindByID(
      base::CallContext context, std::int64_t counterID, std::int64_t userID) override;
  boost::asio::awaitable<base::Result<entities::CounterWithStatsList>> FindByUserID(
      base::CallContext context, std::int64_t userID, std::string search) override;
  boost::asio::awaitable<base::Result<entities::DailyStatList>> GetDailyStats(
      base::CallContext context, std::int64_t counterID, std::int64_t userID,
      std::int64_t days) override;
  boost::asio::awaitable<base::Result<entities::CounterEntryList>> GetEntries(
      base::CallContext context, std::int64_t counterID, std::int64_t userID,
      std::optional<entities::ZonedTime> startDate,
      std::optional<entities::ZonedTime> endDate) override;
  boost::asio::awaitable<base::Result<void>> Update(base::CallContext context,
                                                    entities::Counter& counter) override;

 private:
  // Marks the counter updated, after its entries were written. A statement of its own, after
  // theirs: the entries' triggers lock the totals rows before the counter's row is locked here,
  // in the order every writer of both takes them (a statement that locked the counter's row
  // first, as a data-modifying WITH does before the triggers run, could deadlock with an
  // increment in a transaction).
  boost::asio::awaitable<void> touchCounter(const base::CallContext& context,
                                            std::int64_t counterID, std::string rowKey);

  DatabaseHandle db_;
};

std::shared_ptr<repositories::CounterRepository> NewCounterRepository(DatabaseHandle db);

}  // namespace quorrel::postgres
