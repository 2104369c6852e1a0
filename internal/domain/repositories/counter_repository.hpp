#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/entities/counter.hpp"
#include "platform/base/awaitable.hpp"
#include "platform/base/call_context.hpp"
#include "platform/base/result.hpp"

namespace quorrel::repositories {

// Storage of counters and their entries. Where a counter id and a user id are both taken, the
// counter id comes first, and a counter of another user is treated exactly as a missing one.
// entities::ErrCounterNotFound is returned as the constant itself, also for an entry whose
// counter is deleted while it is stored; entities::ErrTextHasNul for a name, description or
// search holding a NUL character; every other failure is the database's error, unchanged. Lists are
// absent (std::nullopt) when nothing matches. Arguments are taken by value so that they outlive the
// caller's temporaries across suspension; a record passed by reference is completed in place and
// must live until the operation has finished.
class CounterRepository {
 public:
  virtual ~CounterRepository() = default;

  // Stores CounterID and Value under the calendar day `day` (its UTC date) or, without one, under
  // today's day in the time zone of user `userID` (UTC for none) as the database's clock tells
  // it; marks the counter updated; fills ID, Date (midnight UTC of the stored day, offset 0) and
  // CreatedAt. Ownership and the day's bounds are the caller's to check (Exists, UserToday).
  virtual boost::asio::awaitable<base::Result<void>> AddEntry(
      base::CallContext context, std::int64_t userID, std::optional<entities::ZonedTime> day,
      entities::CounterEntry& entry) = 0;
  // AddEntry with the ownership check in the same step: false, with nothing stored, for a
  // missing or foreign counter. Within a unit of work (base::CallContext::WithUnit) its
  // statements travel together.
  virtual boost::asio::awaitable<base::Result<bool>> AddOwnedEntry(
      base::CallContext context, std::int64_t userID, std::optional<entities::ZonedTime> day,
      entities::CounterEntry& entry) = 0;
  // Stores UserID, Name and Description; fills ID, CreatedAt and UpdatedAt.
  virtual boost::asio::awaitable<base::Result<void>> Create(base::CallContext context,
                                                            entities::Counter& counter) = 0;
  // Deletes the user's counter with all its entries.
  virtual boost::asio::awaitable<base::Result<void>> Delete(base::CallContext context,
                                                            std::int64_t counterID,
                                                            std::int64_t userID) = 0;
  // Deletes one entry of the user's counter: ErrCounterNotFound for a missing or foreign counter,
  // ErrCounterEntryNotFound for an entry that is not that counter's.
  virtual boost::asio::awaitable<base::Result<void>> DeleteEntry(base::CallContext context,
                                                                 std::int64_t counterID,
                                                                 std::int64_t entryID,
                                                                 std::int64_t userID) = 0;
  // False, with no error, for a missing or foreign counter.
  virtual boost::asio::awaitable<base::Result<bool>> Exists(base::CallContext context,
                                                            std::int64_t counterID,
                                                            std::int64_t userID) = 0;
  virtual boost::asio::awaitable<base::Result<entities::CounterWithStats>> FindByID(
      base::CallContext context, std::int64_t counterID, std::int64_t userID) = 0;
  // The user's counters, most recently updated first; a non-empty search keeps those whose name
  // or description contains it, ignoring case.
  virtual boost::asio::awaitable<base::Result<entities::CounterWithStatsList>> FindByUserID(
      base::CallContext context, std::int64_t userID, std::string search) = 0;
  // Per-day totals from `days` days before the user's today (in the user's zone) on, latest day
  // first.
  virtual boost::asio::awaitable<base::Result<entities::DailyStatList>> GetDailyStats(
      base::CallContext context, std::int64_t counterID, std::int64_t userID,
      std::int64_t days) = 0;
  // Entries dated within the bounds (each inclusive, each optional), latest first.
  virtual boost::asio::awaitable<base::Result<entities::CounterEntryList>> GetEntries(
      base::CallContext context, std::int64_t counterID, std::int64_t userID,
      std::optional<entities::ZonedTime> startDate, std::optional<entities::ZonedTime> endDate) = 0;
  // Sets the value of entry `entryID` of the user's counter and, when `day` is given, its day;
  // marks the counter updated; returns the entry as stored. ErrCounterNotFound for a missing or
  // foreign counter, ErrCounterEntryNotFound for an entry that is not that counter's; nothing
  // changes on either.
  virtual boost::asio::awaitable<base::Result<entities::CounterEntry>> UpdateEntry(
      base::CallContext context, std::int64_t counterID, std::int64_t entryID, std::int64_t userID,
      std::int64_t value, std::optional<entities::ZonedTime> day) = 0;
  // Stores the amounts under their days (calendar days, their UTC dates) as entries of the
  // counter, all of them or, on any failure, none; marks the counter updated. Returns how many
  // were stored. Ownership is the caller's to check (Exists).
  virtual boost::asio::awaitable<base::Result<std::int64_t>> ImportEntries(
      base::CallContext context, std::int64_t counterID,
      std::vector<std::pair<std::int64_t, entities::ZonedTime>> entries) = 0;
  // Today's calendar day in the user's time zone (UTC for none or for a user without a row), as
  // the database's clock tells it: midnight UTC of that day, offset 0.
  virtual boost::asio::awaitable<base::Result<entities::ZonedTime>> UserToday(
      base::CallContext context, std::int64_t userID) = 0;
  // Sets Name and Description of counter ID if it belongs to UserID and marks it updated; fills
  // CreatedAt and UpdatedAt from the stored row.
  virtual boost::asio::awaitable<base::Result<void>> Update(base::CallContext context,
                                                            entities::Counter& counter) = 0;
};

}  // namespace quorrel::repositories
