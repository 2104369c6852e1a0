#include "internal/usecase/counter/service.hpp"

#include "internal/domain/entities/errors.hpp"

namespace quorrel::counter {

using base::CallContext;
using base::Result;
using entities::Counter;
using entities::CounterEntry;

inline constexpr std::int64_t kDefaultStatsDays = 30;

CounterService::CounterService(std::shared_ptr<repositories::CounterRepository> counterRepo,
                               Clock clock, std::size_t listsPerUser)
    : counterRepo_(std::move(counterRepo)),
      clock_(std::move(clock)),
      listTurns_(listsPerUser > 0 ? std::make_shared<gate::KeyedGate>(listsPerUser) : nullptr),
      largeLists_(listsPerUser > 0 ? std::make_unique<std::atomic<bool>[]>(kListSizeSlots)
                                   : nullptr) {}

void CounterService::NoteListSize(std::int64_t userID, std::size_t rows) const {
  if (!largeLists_) return;
  largeLists_[static_cast<std::uint64_t>(userID) % kListSizeSlots].store(rows >= kLargeListRows,
                                                                         std::memory_order_relaxed);
}

boost::asio::awaitable<Result<gate::KeyedGate::Pass>> CounterService::TakeListTurn(
    const CallContext& context, std::int64_t userID) const {
  if (!listTurns_ || !largeLists_[static_cast<std::uint64_t>(userID) % kListSizeSlots].load(
                         std::memory_order_relaxed)) {
    co_return gate::KeyedGate::Pass();
  }
  co_return co_await listTurns_->Enter(context, std::to_string(userID),
                                       std::chrono::steady_clock::time_point::max(),
                                       base::Error::New("the list was canceled: request canceled"),
                                       base::Error::New("the list waited too long for its turn"));
}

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
  auto turn = co_await TakeListTurn(context, userID);
  if (!turn) co_return turn.error();
  auto list = co_await counterRepo_->FindByUserID(context, userID, std::move(search));
  if (list) NoteListSize(userID, *list ? (*list)->size() : 0);
  co_return list;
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
  if (auto valid = entry.Validate(); !valid) co_return valid.error();
  auto stored = co_await counterRepo_->AddEntry(context, userID, std::nullopt, entry);
  if (!stored) co_return stored.error();
  // The stored day's midnight UTC, shown at the process's local offset.
  entry.Date = entry.Date.In(clock_().Offset());
  co_return entry;
}

boost::asio::awaitable<Result<entities::CounterEntryList>> CounterService::GetEntries(
    CallContext context, std::int64_t counterID, std::int64_t userID,
    std::optional<entities::ZonedTime> startDate,
    std::optional<entities::ZonedTime> endDate) const {
  auto turn = co_await TakeListTurn(context, userID);
  if (!turn) co_return turn.error();
  auto entries = co_await counterRepo_->GetEntries(context, counterID, userID, startDate, endDate);
  if (entries) NoteListSize(userID, *entries ? (*entries)->size() : 0);
  co_return entries;
}

boost::asio::awaitable<Result<entities::DailyStatList>> CounterService::GetStats(
    CallContext context, std::int64_t counterID, std::int64_t userID, std::int64_t days) const {
  if (days <= 0) days = kDefaultStatsDays;
  co_return co_await counterRepo_->GetDailyStats(context, counterID, userID, days);
}

std::shared_ptr<CounterService> NewCounterService(
    std::shared_ptr<repositories::CounterRepository> counterRepo, std::size_t listsPerUser) {
  return std::make_shared<CounterService>(std::move(counterRepo), &entities::ZonedTime::Now,
                                          listsPerUser);
}

}  // namespace quorrel::counter
