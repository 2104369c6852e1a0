#include "internal/usecase/counter/service.hpp"

#include "internal/domain/entities/errors.hpp"

namespace quorrel::counter {

using base::CallContext;
using base::Result;
using entities::Counter;
using entities::CounterEntry;

inline constexpr std::int64_t kDefaultStatsDays = 30;

CounterService::CounterService(std::shared_ptr<repositories::CounterRepository> counterRepo,
                               Clock clock)
    : counterRepo_(std::move(counterRepo)), clock_(std::move(clock)) {}

boost::asio::awaitable<Result<Counter>> CounterService::Create(CallContext context,
                                                               std::int64_t userID,
                                                               CreateCounterRequest request) const {
  Counter counter;
  counter.UserID = userID;
  counter.Name = std::move(request.Name);
  counter.Description = std::move(request.Description);
  if (auto valid = counter.Validate(); !valid) co_return valid.error();
  auto stored = co_await counterRepo_->Create(context, counter);
  if (!stored) co_return stored.error();
  co_return counter;
}

boost::asio::awaitable<Result<entities::CounterWithStats>> CounterService::Get(
    CallContext context, std::int64_t counterID, std::int64_t userID) const {
  co_return co_await counterRepo_->FindByID(context, counterID, userID);
}

boost::asio::awaitable<Result<entities::CounterWithStatsList>> CounterService::List(
    CallContext context, std::int64_t userID, std::string search) const {
  co_return co_await counterRepo_->FindByUserID(context, userID, std::move(search));
}

boost::asio::awaitable<Result<Counter>> CounterService::Update(CallContext context,
                                                               std::int64_t counterID,
                                                               std::int64_t userID,
                                                               UpdateCounterRequest request) const {
  Counter counter;
  counter.ID = counterID;
  counter.UserID = userID;
  counter.Name = std::move(request.Name);
  counter.Description = std::move(request.Description);
  if (auto valid = counter.Validate(); !valid) co_return valid.error();
  auto updated = co_await counterRepo_->Update(context, counter);
  if (!updated) co_return updated.error();
  co_return counter;
}

boost::asio::awaitable<Result<void>> CounterService::Delete(CallContext context,
                                                            std::int64_t counterID,
                                                            std::int64_t userID) const {
  co_return co_await counterRepo_->Delete(context, counterID, userID);
}

boost::asio::awaitable<Result<void>> CounterService::DeleteEntry(CallContext context,
                                                                 std::int64_t counterID,
                                                                 std::int64_t entryID,
                                                                 std::int64_t userID) const {
  co_return co_await counterRepo_->DeleteEntry(context, counterID, entryID, userID);
}

boost::asio::awaitable<Result<CounterEntry>> CounterService::Increment(
    CallContext context, std::int64_t counterID, std::int64_t userID,
    IncrementRequest request) const {
  auto exists = co_await counterRepo_->Exists(context, counterID, userID);
  if (!exists) co_return exists.error();
  if (!*exists) co_return entities::ErrCounterNotFound;

  CounterEntry entry;
  entry.CounterID = counterID;
  entry.Value = request.Value;
  // Midnight UTC of the current UTC day, kept at the process's local offset for the response.
  entry.Date = clock_().TruncateToUTCDay();
  if (auto valid = entry.Validate(); !valid) co_return valid.error();
  auto stored = co_await counterRepo_->AddEntry(context, entry);
  if (!stored) co_return stored.error();
  co_return entry;
}

boost::asio::awaitable<Result<entities::CounterEntryList>> CounterService::GetEntries(
    CallContext context, std::int64_t counterID, std::int64_t userID,
    std::optional<entities::ZonedTime> startDate,
    std::optional<entities::ZonedTime> endDate) const {
  co_return co_await counterRepo_->GetEntries(context, counterID, userID, startDate, endDate);
}

boost::asio::awaitable<Result<entities::DailyStatList>> CounterService::GetStats(
    CallContext context, std::int64_t counterID, std::int64_t userID, std::int64_t days) const {
  if (days <= 0) days = kDefaultStatsDays;
  co_return co_await counterRepo_->GetDailyStats(context, counterID, userID, days);
}

std::shared_ptr<CounterService> NewCounterService(
    std::shared_ptr<repositories::CounterRepository> counterRepo) {
  return std::make_shared<CounterService>(std::move(counterRepo));
}

}  // namespace quorrel::counter
