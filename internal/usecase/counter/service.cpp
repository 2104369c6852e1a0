/*
 * Checks requests about counters and their entries, then hands them to the counter repository,
 * which stores and reads the data. The order of the checks matters, because the first one that
 * fails gives the answer. Inside a unit of work, Increment and AddEntry can leave the ownership
 * check to the same store call that writes the entry. List and GetEntries wait for a turn before
 * the query and note the number of rows after it, which steers the user's next wait.
 */
#include "internal/usecase/counter/service.hpp"

#include <limits>

#include "internal/domain/entities/errors.hpp"

namespace quorrel::counter {

using base::CallContext;
using base::Result;
using entities::Counter;
using entities::CounterEntry;

inline constexpr std::int64_t kDefaultStatsDays = 30;

namespace {

// The first day an entry may have.
const std::int64_t kFirstDay = timeutil::DaysFromCivil(1900, 1, 1) * 86'400;

// Zero and values outside a signed 32-bit integer are refused although the parameter has 64 bits:
// 2147483647 passes and 2147483648 gives ErrEntryValueRange.
base::Result<void> checkValue(std::int64_t value) {
  if (value == 0) return entities::ErrEntryValueZero;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return entities::ErrEntryValueRange;
  }
  return {};
}

// The day `text` names, before the bound of today is known.
base::Result<entities::ZonedTime> parseDay(const std::string& text) {
  auto day = timeutil::ParseDate(text);
  if (!day) return entities::ErrEntryDateFormat;
  // The first day itself is allowed: 1900-01-01 passes and 1899-12-31 is too early.
  if (day->UnixSeconds() < kFirstDay) return entities::ErrEntryDateTooEarly;
  return *day;
}

}  // namespace

// A null listTurns switches the turns off, as both helpers below test for it. The repository and
// the clock are used without a test and must be set.
CounterService::CounterService(std::shared_ptr<repositories::CounterRepository> counterRepo,
                               Clock clock, std::shared_ptr<ListTurns> listTurns)
    : counterRepo_(std::move(counterRepo)),
      clock_(std::move(clock)),
      listTurns_(std::move(listTurns)) {}

void CounterService::noteListSize(std::int64_t userID, std::size_t rows) const {
  if (listTurns_) listTurns_->Note(userID, rows);
}

boost::asio::awaitable<Result<gate::KeyedGate::Pass>> CounterService::takeListTurn(
    const CallContext& context, std::int64_t userID) const {
  if (!listTurns_) co_return gate::KeyedGate::Pass();
  co_return co_await listTurns_->Take(context, userID);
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
  // The turn is not read after the error test but lives to the end of the coroutine, so its pass
  // is held while the query runs.
  auto turn = co_await takeListTurn(context, userID);
  if (!turn) co_return turn.error();
  auto list = co_await counterRepo_->FindByUserID(context, userID, std::move(search));
  // The list can be a null pointer, which counts as no rows. A failed query notes nothing, so the
  // size noted last still stands.
  if (list) noteListSize(userID, *list ? (*list)->size() : 0);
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
  CounterEntry entry;
  entry.CounterID = counterID;
  entry.Value = request.Value;
  if (context.Unit() != nullptr && entry.Validate()) {
    // In a unit of work the user's writes already wait for one another and its rows stay
    // locked until it ends, so the check and the writes go to the store together. An invalid
    // entry takes the path below: a missing counter is still the answer before its value.
    auto stored = co_await counterRepo_->AddOwnedEntry(context, userID, std::nullopt, entry);
    if (!stored) co_return stored.error();
    if (!*stored) co_return entities::ErrCounterNotFound;
    entry.Date = entry.Date.In(clock_().Offset());
    co_return entry;
  }
  // Outside a unit of work, or for an invalid entry, existence is settled first, so a bad value on
  // a missing counter gets ErrCounterNotFound and not the value's error.
  auto exists = co_await counterRepo_->Exists(context, counterID, userID);
  if (!exists) co_return exists.error();
  if (!*exists) co_return entities::ErrCounterNotFound;

  if (auto valid = entry.Validate(); !valid) co_return valid.error();
  auto stored = co_await counterRepo_->AddEntry(context, userID, std::nullopt, entry);
  if (!stored) co_return stored.error();
  // The stored day's midnight UTC, shown at the process's local offset.
  entry.Date = entry.Date.In(clock_().Offset());
  co_return entry;
}

// Works in two passes: values and date forms first, without the store, then the days against the
// user's today. With a future day in entry 0 and a zero value in entry 3, the answer is therefore
// about entry 3. The days keep the index of their requests and stay empty where no date was given.
boost::asio::awaitable<Result<CounterService::CheckedDays>> CounterService::checkEntries(
    const CallContext& context, std::int64_t userID, const std::vector<EntryRequest>& requests,
    bool listed) const {
  const auto place = [listed](std::size_t i, const base::Error& rule) {
    // In a list the error gets its entry's position in front, counted from 0, so the third entry
    // yields "entries[2]: "; a single entry gets the bare rule.
    return listed ? base::Error::Wrap("entries[" + std::to_string(i) + "]: ", rule) : rule;
  };
  CheckedDays checked;
  checked.days.resize(requests.size());
  bool anyDay = false;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (auto valid = checkValue(requests[i].Value); !valid) co_return place(i, valid.error());
    if (!requests[i].Date) continue;
    auto day = parseDay(*requests[i].Date);
    if (!day) co_return place(i, day.error());
    checked.days[i] = *day;
    anyDay = true;
  }
  // Without a dated entry there is nothing to compare, so today stays unset and the store is not
  // asked. ImportEntries reads that unset value as a sign that it may have to ask itself.
  if (!anyDay) co_return checked;
  auto today = co_await counterRepo_->UserToday(context, userID);
  if (!today) co_return today.error();
  checked.today = *today;
  for (std::size_t i = 0; i < checked.days.size(); ++i) {
    const auto& day = checked.days[i];
    // Today itself is allowed; only a later day is refused.
    if (day && *day > *today) co_return place(i, entities::ErrEntryDateAfterToday);
  }
  co_return checked;
}

boost::asio::awaitable<Result<CounterEntry>> CounterService::AddEntry(CallContext context,
                                                                      std::int64_t counterID,
                                                                      std::int64_t userID,
                                                                      EntryRequest request) const {
  // In a unit of work the entry is stored with its ownership check (see Increment); a missing
  // counter is still the answer before the entry's own faults, so only an entry without any
  // goes to the store unchecked.
  const bool inUnit = context.Unit() != nullptr;
  // In a unit of work, a value of 5 without a date skips this query, while a value of 0 takes it,
  // so that a missing counter is reported before ErrEntryValueZero. A dated entry takes it too,
  // since its day may still prove wrong.
  if (!inUnit || request.Date || !checkValue(request.Value)) {
    auto exists = co_await counterRepo_->Exists(context, counterID, userID);
    if (!exists) co_return exists.error();
    if (!*exists) co_return entities::ErrCounterNotFound;
  }
  // A list of one lets a single entry share checkEntries. The request is moved from here, so later
  // steps read requests[0] instead.
  const std::vector<EntryRequest> requests{std::move(request)};
  auto days = co_await checkEntries(context, userID, requests, false);
  if (!days) co_return days.error();
  CounterEntry entry;
  entry.CounterID = counterID;
  entry.Value = requests[0].Value;
  if (inUnit) {
    auto stored = co_await counterRepo_->AddOwnedEntry(context, userID, days->days[0], entry);
    if (!stored) co_return stored.error();
    if (!*stored) co_return entities::ErrCounterNotFound;
  } else {
    auto stored = co_await counterRepo_->AddEntry(context, userID, days->days[0], entry);
    if (!stored) co_return stored.error();
  }
  // As an increment answers: the day's midnight UTC at the process's local offset.
  entry.Date = entry.Date.In(clock_().Offset());
  co_return entry;
}

boost::asio::awaitable<Result<CounterEntry>> CounterService::UpdateEntry(
    CallContext context, std::int64_t counterID, std::int64_t entryID, std::int64_t userID,
    EntryRequest request) const {
  const std::int64_t value = request.Value;
  const std::vector<EntryRequest> requests{std::move(request)};
  // No existence query comes first here, unlike in AddEntry, so a bad value or day is reported
  // before a missing counter or entry.
  auto days = co_await checkEntries(context, userID, requests, false);
  if (!days) co_return days.error();
  // An empty days[0] stands for the entry's own day here, not for today as in AddEntry.
  auto entry =
      co_await counterRepo_->UpdateEntry(context, counterID, entryID, userID, value, days->days[0]);
  if (!entry) co_return entry.error();
  entry->Date = entry->Date.In(clock_().Offset());
  co_return entry;
}

boost::asio::awaitable<Result<std::int64_t>> CounterService::ImportEntries(
    CallContext context, std::int64_t counterID, std::int64_t userID,
    std::vector<EntryRequest> entries) const {
  auto exists = co_await counterRepo_->Exists(context, counterID, userID);
  if (!exists) co_return exists.error();
  if (!*exists) co_return entities::ErrCounterNotFound;
  // From 1 to 10000 entries pass. The test follows the existence query, so a wrong size never
  // hides a missing counter.
  if (entries.empty() || entries.size() > kMaxImportEntries) co_return entities::ErrImportSize;
  // Nothing is stored until the list has passed, so one faulty entry refuses the import as a
  // whole.
  auto checked = co_await checkEntries(context, userID, entries, true);
  if (!checked) co_return checked.error();
  // Entries without a day are today's, asked for at most once.
  std::optional<entities::ZonedTime> today = checked->today;
  std::vector<std::pair<std::int64_t, entities::ZonedTime>> rows;
  rows.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& day = checked->days[i];
    // Reached only when no entry has a date, because one dated entry already made checkEntries
    // ask. The undated entries then share a single today, even if midnight passes meanwhile.
    if (!day && !today) {
      auto asked = co_await counterRepo_->UserToday(context, userID);
      if (!asked) co_return asked.error();
      today = *asked;
    }
    rows.emplace_back(entries[i].Value, day ? *day : *today);
  }
  // Only the counter's id goes along, so the user's ownership rests on the Exists query at the
  // top.
  co_return co_await counterRepo_->ImportEntries(context, counterID, std::move(rows));
}

boost::asio::awaitable<Result<entities::CounterEntryList>> CounterService::GetEntries(
    CallContext context, std::int64_t counterID, std::int64_t userID,
    std::optional<entities::ZonedTime> startDate,
    std::optional<entities::ZonedTime> endDate) const {
  // Held to the end as in List. Both lists note their size under the same user, so whichever
  // finished last decides how the next one waits.
  auto turn = co_await takeListTurn(context, userID);
  if (!turn) co_return turn.error();
  auto entries = co_await counterRepo_->GetEntries(context, counterID, userID, startDate, endDate);
  if (entries) noteListSize(userID, *entries ? (*entries)->size() : 0);
  co_return entries;
}

boost::asio::awaitable<Result<entities::DailyStatList>> CounterService::GetStats(
    CallContext context, std::int64_t counterID, std::int64_t userID, std::int64_t days) const {
  // Zero and negative numbers both mean the default: 0 or -5 becomes 30, while 7 stays 7.
  if (days <= 0) days = kDefaultStatsDays;
  co_return co_await counterRepo_->GetDailyStats(context, counterID, userID, days);
}

std::shared_ptr<CounterService> NewCounterService(
    std::shared_ptr<repositories::CounterRepository> counterRepo,
    std::shared_ptr<ListTurns> listTurns) {
  // The clock serves only for its local offset when entry dates are shown; the constructor takes
  // it as a parameter, so another can be given there.
  return std::make_shared<CounterService>(std::move(counterRepo), &entities::ZonedTime::Now,
                                          std::move(listTurns));
}

}  // namespace quorrel::counter
