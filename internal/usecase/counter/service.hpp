#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/entities/counter.hpp"
#include "internal/domain/repositories/counter_repository.hpp"
#include "internal/usecase/counter/list_turns.hpp"
#include "internal/usecase/counter/requests.hpp"
#include "platform/base/awaitable.hpp"
#include "platform/base/call_context.hpp"
#include "platform/base/result.hpp"
#include "platform/gate/keyed_gate.hpp"

namespace quorrel::counter {

// The counter use cases. Every operation works only on the caller's own counters; repository
// errors, ErrCounterNotFound included, are returned unchanged.
class CounterService {
 public:
  using Clock = std::function<entities::ZonedTime()>;

  // `clock` supplies the current time at the process's local offset; tests replace it. The
  // counters list and a counter's entries take their turns from `listTurns`; without it, they
  // never wait.
  explicit CounterService(std::shared_ptr<repositories::CounterRepository> counterRepo,
                          Clock clock = &entities::ZonedTime::Now,
                          std::shared_ptr<ListTurns> listTurns = nullptr);

  boost::asio::awaitable<base::Result<entities::Counter>> Create(
      base::CallContext context, std::int64_t userID, CreateCounterRequest request) const;
  boost::asio::awaitable<base::Result<entities::CounterWithStats>> Get(base::CallContext context,
                                                                       std::int64_t counterID,
                                                                       std::int64_t userID) const;
  boost::asio::awaitable<base::Result<entities::CounterWithStatsList>> List(
      base::CallContext context, std::int64_t userID, std::string search) const;
  // Returns the request's record with CreatedAt and UpdatedAt as stored.
  boost::asio::awaitable<base::Result<entities::Counter>> Update(
      base::CallContext context, std::int64_t counterID, std::int64_t userID,
      UpdateCounterRequest request) const;
  boost::asio::awaitable<base::Result<void>> Delete(base::CallContext context,
                                                    std::int64_t counterID,
                                                    std::int64_t userID) const;
  // Removes one entry of the caller's counter (an undo of its increment).
  boost::asio::awaitable<base::Result<void>> DeleteEntry(base::CallContext context,
                                                         std::int64_t counterID,
                                                         std::int64_t entryID,
                                                         std::int64_t userID) const;
  // Checks ownership first, then stores the amount under the user's today (their own zone's).
  boost::asio::awaitable<base::Result<entities::CounterEntry>> Increment(
      base::CallContext context, std::int64_t counterID, std::int64_t userID,
      IncrementRequest request) const;
  // An entry of the chosen day (the user's today without one), checked and stored like an
  // increment; the entry rule errors (entities::IsEntryRuleError) for a value of 0 or beyond
  // 32 bits, a day that is not a YYYY-MM-DD date, before 1900-01-01 or after the user's today.
  boost::asio::awaitable<base::Result<entities::CounterEntry>> AddEntry(base::CallContext context,
                                                                        std::int64_t counterID,
                                                                        std::int64_t userID,
                                                                        EntryRequest request) const;
  // Sets an entry's amount and, when given, its day, under the same rules; ErrCounterNotFound or
  // ErrCounterEntryNotFound as DeleteEntry gives them.
  boost::asio::awaitable<base::Result<entities::CounterEntry>> UpdateEntry(
      base::CallContext context, std::int64_t counterID, std::int64_t entryID, std::int64_t userID,
      EntryRequest request) const;
  // Stores all the entries or none: 1 to kMaxImportEntries of them, each under the rules of
  // AddEntry, a rule error naming the first bad one ("entries[17]: value must not be zero").
  // Returns how many were stored.
  boost::asio::awaitable<base::Result<std::int64_t>> ImportEntries(
      base::CallContext context, std::int64_t counterID, std::int64_t userID,
      std::vector<EntryRequest> entries) const;
  boost::asio::awaitable<base::Result<entities::CounterEntryList>> GetEntries(
      base::CallContext context, std::int64_t counterID, std::int64_t userID,
      std::optional<entities::ZonedTime> startDate,
      std::optional<entities::ZonedTime> endDate) const;
  // A window of 0 or fewer days means 30.
  boost::asio::awaitable<base::Result<entities::DailyStatList>> GetStats(base::CallContext context,
                                                                         std::int64_t counterID,
                                                                         std::int64_t userID,
                                                                         std::int64_t days) const;

 private:
  // The checked day of each request that names one, and the user's today when it was asked for
  // (once, and only when a day is given). With `listed`, errors name the request's place in
  // the list ("entries[3]: ...").
  struct CheckedDays {
    std::vector<std::optional<entities::ZonedTime>> days;
    std::optional<entities::ZonedTime> today;
  };
  boost::asio::awaitable<base::Result<CheckedDays>> checkEntries(
      const base::CallContext& context, std::int64_t userID,
      const std::vector<EntryRequest>& requests, bool listed) const;

  // The user's turn to list (see ListTurns); an empty pass without turns.
  boost::asio::awaitable<base::Result<gate::KeyedGate::Pass>> takeListTurn(
      const base::CallContext& context, std::int64_t userID) const;
  void noteListSize(std::int64_t userID, std::size_t rows) const;

  std::shared_ptr<repositories::CounterRepository> counterRepo_;
  Clock clock_;
  std::shared_ptr<ListTurns> listTurns_;
};

std::shared_ptr<CounterService> NewCounterService(
    std::shared_ptr<repositories::CounterRepository> counterRepo,
    std::shared_ptr<ListTurns> listTurns = nullptr);

}  // namespace quorrel::counter
