/*
 * Checks the counter service against an in-memory repository, without a database. The fixture
 * wires the service to that repository and to a settable clock, seeds two counters with different
 * owners, and runs each coroutine to its end with RunSync. A test sets up failures, a day or row
 * counts in the repository, calls the service, then compares both the answer and what the
 * repository recorded. The last test instead runs many lists at once on its own io_context, since
 * it is about how calls overlap.
 */
#include "internal/usecase/counter/service.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/entities/errors.hpp"
#include "internal/infrastructure/throttle/list_turns.hpp"
#include "platform/base/call_context.hpp"
#include "tests/support/async/run.hpp"

namespace quorrel::counter {
namespace {

using base::CallContext;
using base::Error;
using base::Result;
using boost::asio::awaitable;
using entities::Counter;
using entities::CounterEntry;
using entities::ZonedTime;
using testing::RunSync;

// Counters and entries in memory, with the ownership rule of the real repository: a counter of
// another user is treated as missing.
class FakeCounterRepository : public repositories::CounterRepository {
 public:
  std::map<std::int64_t, Counter> counters;
  std::vector<CounterEntry> entries;
  // Returned by both Exists and AddOwnedEntry, so one setting fails the ownership check whether
  // the service asks for it separately or together with the write.
  std::optional<Error> existsFailure;
  // Returned by AddEntry before it records or stores anything. AddOwnedEntry writes through
  // AddEntry, so this failure reaches that path too.
  std::optional<Error> addFailure;
  // The day count as the service passed it on, which shows the default after it was applied.
  std::int64_t lastDays = 0;

  // The day the store dates an entry without one by, and the user and day it was last given.
  ZonedTime storeToday = ZonedTime::FromUnix(1'760'054'400);
  std::int64_t lastUser = 0;
  std::optional<ZonedTime> lastDay;

  // Fills in the caller's entry by reference before storing a copy, so the service can answer with
  // the date, ID and creation time the store chose. IDs are the size of the list plus one: the
  // first entry of a fresh fixture gets ID 1, which the day rules test relies on for its changes.
  awaitable<Result<void>> AddEntry(CallContext, std::int64_t userID, std::optional<ZonedTime> day,
                                   CounterEntry& entry) override {
    if (addFailure) co_return *addFailure;
    lastUser = userID;
    lastDay = day;
    entry.Date = day.value_or(storeToday);
    entry.ID = static_cast<std::int64_t>(entries.size()) + 1;
    entry.CreatedAt = ZonedTime::FromUnix(1'700'000'000);
    entries.push_back(entry);
    co_return Result<void>{};
  }
  // The check and the write as one call. A counter that is missing or belongs to someone else
  // gives false, not an error, so turning that into a not-found error is left to the service.
  awaitable<Result<bool>> AddOwnedEntry(CallContext context, std::int64_t userID,
                                        std::optional<ZonedTime> day,
                                        CounterEntry& entry) override {
    // Counted before any early return, so refused and failed calls are included. The tests compare
    // this total to learn which path the service took.
    ++ownedAdds;
    if (existsFailure) co_return *existsFailure;
    if (!owned(entry.CounterID, userID)) co_return false;
    auto stored = co_await AddEntry(context, userID, day, entry);
    if (!stored) co_return stored.error();
    co_return true;
  }
  int ownedAdds = 0;
  awaitable<Result<void>> Create(CallContext, Counter& counter) override {
    // With the two seeded counters in place the next ID is 3, as the create test expects.
    counter.ID = static_cast<std::int64_t>(counters.size()) + 1;
    counter.CreatedAt = counter.UpdatedAt = ZonedTime::FromUnix(1'700'000'000);
    counters[counter.ID] = counter;
    co_return Result<void>{};
  }
  awaitable<Result<void>> Delete(CallContext, std::int64_t id, std::int64_t userID) override {
    if (!owned(id, userID)) co_return entities::ErrCounterNotFound;
    counters.erase(id);
    co_return Result<void>{};
  }
  awaitable<Result<void>> DeleteEntry(CallContext, std::int64_t id, std::int64_t entryID,
                                      std::int64_t userID) override {
    if (!owned(id, userID)) co_return entities::ErrCounterNotFound;
    // Both IDs have to match: an entry of another counter is reported as a missing entry even when
    // the caller owns the counter named in the call.
    auto it = std::find_if(entries.begin(), entries.end(), [&](const CounterEntry& e) {
      return e.ID == entryID && e.CounterID == id;
    });
    if (it == entries.end()) co_return entities::ErrCounterEntryNotFound;
    entries.erase(it);
    co_return Result<void>{};
  }
  awaitable<Result<bool>> Exists(CallContext, std::int64_t id, std::int64_t userID) override {
    if (existsFailure) co_return *existsFailure;
    co_return owned(id, userID);
  }
  awaitable<Result<entities::CounterWithStats>> FindByID(CallContext, std::int64_t id,
                                                         std::int64_t userID) override {
    if (!owned(id, userID)) co_return entities::ErrCounterNotFound;
    entities::CounterWithStats found;
    // Copies just the Counter part. The statistics of the answer keep their default values.
    static_cast<Counter&>(found) = counters[id];
    co_return found;
  }
  // Measures overlap: the user's running count goes up before the wait and down after it, and the
  // peak is kept. Without the wait each list would finish in one go and the peak would not show
  // how many the service lets in together.
  awaitable<Result<entities::CounterWithStatsList>> FindByUserID(CallContext, std::int64_t userID,
                                                                 std::string) override {
    const int now = ++listing[userID];
    mostListing[userID] = std::max(mostListing[userID], now);
    if (holdLists) {
      // Moving the timer's expiry ends pending waits with an error code. Redirecting it here keeps
      // that from being thrown, so a released list goes on to its normal answer.
      boost::system::error_code ignored;
      co_await holdLists->async_wait(
          boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
    --listing[userID];
    // A user without a row count gets an empty optional, which differs from a list of zero rows.
    // The list test for user 9 checks for this.
    if (!listRows.count(userID)) co_return entities::CounterWithStatsList{};
    // Parentheses make this a vector of that many default rows; the tests use the number of rows,
    // not their contents.
    co_return std::vector<entities::CounterWithStats>(listRows[userID]);
  }
  // While set, lists wait for it to expire; lists running and the most at once, per user; the
  // rows of each user's list.
  boost::asio::steady_timer* holdLists = nullptr;
  std::map<std::int64_t, int> listing, mostListing;
  std::map<std::int64_t, std::size_t> listRows;
  awaitable<Result<entities::DailyStatList>> GetDailyStats(CallContext, std::int64_t id,
                                                           std::int64_t userID,
                                                           std::int64_t days) override {
    // Recorded ahead of the ownership check, so a refused call also leaves its day count here.
    lastDays = days;
    if (!owned(id, userID)) co_return entities::ErrCounterNotFound;
    co_return entities::DailyStatList{};
  }
  awaitable<Result<entities::CounterEntryList>> GetEntries(CallContext, std::int64_t, std::int64_t,
                                                           std::optional<ZonedTime>,
                                                           std::optional<ZonedTime>) override {
    co_return entities::CounterEntryList{};
  }
  awaitable<Result<ZonedTime>> UserToday(CallContext, std::int64_t) override {
    // Lets the import test prove that one answer serves the whole batch.
    ++todayAsked;
    co_return storeToday;
  }
  int todayAsked = 0;
  // Changes the stored entry in place and returns a copy. Without a day the entry keeps the date
  // it had, unlike AddEntry, which falls back to the store's today.
  awaitable<Result<CounterEntry>> UpdateEntry(CallContext, std::int64_t id, std::int64_t entryID,
                                              std::int64_t userID, std::int64_t value,
                                              std::optional<ZonedTime> day) override {
    if (!owned(id, userID)) co_return entities::ErrCounterNotFound;
    for (auto& e : entries) {
      if (e.ID != entryID || e.CounterID != id) continue;
      e.Value = value;
      if (day) e.Date = *day;
      co_return e;
    }
    co_return entities::ErrCounterEntryNotFound;
  }
  // The rows of the latest import, replaced on each call. They are not added to entries, so an
  // import never changes the entry counts the tests compare.
  std::vector<std::pair<std::int64_t, ZonedTime>> imported;
  // Makes no ownership check of its own, so a not-found answer for an import has to come from a
  // check the service makes beforehand.
  awaitable<Result<std::int64_t>> ImportEntries(
      CallContext, std::int64_t, std::vector<std::pair<std::int64_t, ZonedTime>> rows) override {
    imported = std::move(rows);
    co_return static_cast<std::int64_t>(imported.size());
  }
  // Stores the name and description and leaves the other stored fields alone. The new update time
  // is set on the caller's object, which is how the service's answer comes to carry it.
  awaitable<Result<void>> Update(CallContext, Counter& counter) override {
    if (!owned(counter.ID, counter.UserID)) co_return entities::ErrCounterNotFound;
    counter.UpdatedAt = ZonedTime::FromUnix(1'800'000'000);
    counters[counter.ID].Name = counter.Name;
    counters[counter.ID].Description = counter.Description;
    co_return Result<void>{};
  }

 private:
  // The single ownership rule behind the methods that check it. Zero and negative IDs need no
  // special case, because no counter is stored under them.
  bool owned(std::int64_t id, std::int64_t userID) const {
    auto it = counters.find(id);
    return it != counters.end() && it->second.UserID == userID;
  }
};

// Tests act as user 7, who owns counter 1. Counter 2 belongs to user 8 and stands for a counter
// that exists but must look missing.
class CounterServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeCounterRepository> repo_ = std::make_shared<FakeCounterRepository>();
  ZonedTime now_ = ZonedTime::FromUnix(1'760'054'400 + 3600, 0, 0);  // 2025-10-10T01:00:00Z
  // Has to be declared after repo_, which it is built from. The clock lambda reads now_ at each
  // call, so a test can move the time or offset after the service exists.
  CounterService service_{repo_, [this] { return now_; }};

  void SetUp() override {
    repo_->counters[1] = Counter{1, 7, "steps", "", {}, {}};
    repo_->counters[2] = Counter{2, 8, "other user's", "", {}, {}};
  }
  // The default context carries no unit of work. Passing one that does sends valid increments
  // through AddOwnedEntry instead of a separate check and write.
  Result<CounterEntry> increment(std::int64_t id, std::int64_t user, std::int64_t value,
                                 const CallContext& context = CallContext()) {
    return RunSync(service_.Increment(context, id, user, IncrementRequest{value}));
  }
};

// The first case has both faults and expects the name error, which fixes the order of the checks.
// The later cases show each fault alone.
TEST_F(CounterServiceTest, CreateValidatesNameBeforeUserID) {
  struct Case {
    std::string name;
    std::int64_t userID;
    const Error* expected;
  };
  const std::vector<Case> cases = {
      {"", 0, &entities::ErrInvalidCounterName},
      {"", 7, &entities::ErrInvalidCounterName},
      {"water", 0, &entities::ErrInvalidUserID},
      {"water", -1, &entities::ErrInvalidUserID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "/" + std::to_string(c.userID));
    auto result = RunSync(service_.Create(CallContext(), c.userID, {c.name, ""}));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error() == *c.expected);
  }
  // Still the two seeded counters, so none of the refused requests reached the store.
  EXPECT_EQ(repo_->counters.size(), 2u);

  auto created = RunSync(service_.Create(CallContext(), 7, {"water", "glasses"}));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->ID, 3);
  EXPECT_EQ(created->UserID, 7);
  EXPECT_EQ(created->Description, "glasses");
  // The creation time is set by the repository, so a non-default value shows that the service
  // returns the counter as stored and not as requested.
  EXPECT_NE(created->CreatedAt, timeutil::ZonedTime());
}

TEST_F(CounterServiceTest, UpdateOnlyTouchesTheCallersCounter) {
  // Another user's counter, zero and a negative ID all give the same error, so the answer does not
  // reveal that counter 2 exists.
  for (std::int64_t id : {2, 0, -1}) {
    auto result = RunSync(service_.Update(CallContext(), id, 7, {"renamed", ""}));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error() == entities::ErrCounterNotFound);
  }
  EXPECT_EQ(repo_->counters[2].Name, "other user's");

  auto updated = RunSync(service_.Update(CallContext(), 1, 7, {"renamed", "new"}));
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->Name, "renamed");
  EXPECT_EQ(updated->UpdatedAt, ZonedTime::FromUnix(1'800'000'000));
}

// Alone and in a unit of work, where the check and the write are one step of the store.
TEST_F(CounterServiceTest, IncrementChecksOwnershipBeforeValidating) {
  struct Case {
    const char* name;
    std::int64_t id, user, value;
    const Error* expected;
  };
  // The two zero-value cases differ only in the counter and expect different errors: validation
  // faults are reported only to the owner.
  const std::vector<Case> cases = {
      {"another user's counter", 2, 7, 5, &entities::ErrCounterNotFound},
      {"missing counter", 99, 7, 5, &entities::ErrCounterNotFound},
      {"zero id is not found before validation", 0, 7, 5, &entities::ErrCounterNotFound},
      {"zero value on a missing counter", 99, 7, 0, &entities::ErrCounterNotFound},
      {"zero value on an owned counter", 1, 7, 0, &entities::ErrInvalidEntryValue},
  };
  // An empty unit is enough, since what the service's choice of path depends on here is that the
  // context has one.
  struct Unit : base::CallUnit {};
  const CallContext inUnit = CallContext().WithUnit(std::make_shared<Unit>());
  for (const CallContext& context : {CallContext(), inUnit}) {
    SCOPED_TRACE(context.Unit() ? "in a unit" : "alone");
    repo_->existsFailure.reset();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto result = increment(c.id, c.user, c.value, context);
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error() == *c.expected);
    }
    EXPECT_TRUE(repo_->entries.empty());

    const Error down = Error::New("connection refused");
    // A failing check must come back as that same error. Reporting it as not found would hide an
    // outage from the caller.
    repo_->existsFailure = down;
    auto failed = increment(1, 7, 5, context);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error() == down);
    repo_->existsFailure.reset();
    auto stored = increment(1, 7, 5, context);
    ASSERT_TRUE(stored) << stored.error().Message();
    EXPECT_EQ(repo_->entries.size(), 1u);
    // Needed for the second pass, which again expects an empty store after its refused cases. The
    // ownedAdds count is deliberately not reset, as it is compared once over both passes.
    repo_->entries.clear();
  }
  // Only valid increments in the unit took the combined step: two of the cases (a zero id is
  // not a valid entry), the failure and the write.
  EXPECT_EQ(repo_->ownedAdds, 4);
}

// The store dates the entry by the user's own today; the answer shows that day's midnight UTC at
// the process's offset.
TEST_F(CounterServiceTest, IncrementIsDatedByTheStoreAndShownAtTheLocalOffset) {
  struct Case {
    const char* name;
    std::int64_t storedDay;  // unix seconds of 00:00 UTC
    std::int32_t offset;
    const char* expectedText;
  };
  // The instant stays the same and only its text moves: midnight UTC on 10 October is 19:00 on 9
  // October at five hours west, so the shown date can be a day earlier than the stored one.
  const std::vector<Case> cases = {
      {"UTC", 1'760'054'400, 0, "2025-10-10T00:00:00Z"},
      {"east of UTC", 1'760'054'400, 3 * 3600, "2025-10-10T03:00:00+03:00"},
      {"west of UTC", 1'760'054'400, -5 * 3600, "2025-10-09T19:00:00-05:00"},
      {"a day the process's clock is not on yet", 1'760'054'400 + 86'400, 0,
       "2025-10-11T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One hour past midnight UTC on 10 October. That hour must not appear in the answer, which
    // takes only the offset from this clock.
    now_ = ZonedTime::FromUnix(1'760'054'400 + 3600, 123, c.offset);
    repo_->storeToday = ZonedTime::FromUnix(c.storedDay);
    auto entry = increment(1, 7, -4);
    ASSERT_TRUE(entry) << entry.error().Message();
    EXPECT_EQ(repo_->lastUser, 7);
    // No day is passed on, so the service leaves the choice to the store and does not work one out
    // from its own clock.
    EXPECT_FALSE(repo_->lastDay.has_value());
    EXPECT_EQ(entry->Date.UnixSeconds(), c.storedDay);
    EXPECT_EQ(entry->Date.Rfc3339(), c.expectedText);
    EXPECT_EQ(entry->Value, -4);
    EXPECT_EQ(entry->CounterID, 1);
  }
  EXPECT_EQ(repo_->entries.size(), cases.size());
}

// The rules of entries of a chosen day, the same for one entry, a change and an import; the
// store's today is 2025-10-10.
TEST_F(CounterServiceTest, EntriesOfAChosenDayFollowTheirRules) {
  struct Case {
    const char* name;
    std::int64_t value;
    std::optional<std::string> date;
    const Error* rule;  // nullptr: accepted
  };
  // Accepted cases come first because the first one stores entry 1, which every later change
  // targets. The limits are tested on both sides: -2147483648 is accepted and -2147483649 refused,
  // while 2147483648 is one past the upper end.
  const std::vector<Case> cases = {
      {"today's, without a day", 1, std::nullopt, nullptr},
      {"today", -3, "2025-10-10", nullptr},
      {"the first day there is", 1, "1900-01-01", nullptr},
      {"the 32-bit ends", std::numeric_limits<std::int32_t>::min(), "2025-10-09", nullptr},
      {"zero", 0, "2025-10-09", &entities::ErrEntryValueZero},
      {"past 32 bits", std::int64_t{1} << 31, std::nullopt, &entities::ErrEntryValueRange},
      {"below 32 bits", -(std::int64_t{1} << 31) - 1, std::nullopt, &entities::ErrEntryValueRange},
      {"tomorrow", 1, "2025-10-11", &entities::ErrEntryDateAfterToday},
      {"the day before the first", 1, "1899-12-31", &entities::ErrEntryDateTooEarly},
      {"not a day of its month", 1, "2025-02-29", &entities::ErrEntryDateFormat},
      {"another form", 1, "10/10/2025", &entities::ErrEntryDateFormat},
      {"empty", 1, "", &entities::ErrEntryDateFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = repo_->entries.size();
    auto added = RunSync(service_.AddEntry(CallContext(), 1, 7, EntryRequest{c.value, c.date}));
    auto changed =
        RunSync(service_.UpdateEntry(CallContext(), 1, 1, 7, EntryRequest{c.value, c.date}));
    // The tested row comes second, after a valid one, so a refusal has to name index 1 and must
    // reject the whole batch, valid row included.
    auto imported = RunSync(service_.ImportEntries(
        CallContext(), 1, 7, {EntryRequest{2, std::nullopt}, EntryRequest{c.value, c.date}}));
    if (c.rule == nullptr) {
      ASSERT_TRUE(added) << added.error().Message();
      // Still the day given to AddEntry, as neither the change nor the import writes this field in
      // the repository.
      EXPECT_EQ(repo_->lastDay.has_value(), c.date.has_value());
      EXPECT_TRUE(changed) << changed.error().Message();
      ASSERT_TRUE(imported) << imported.error().Message();
      EXPECT_EQ(*imported, 2);
      continue;
    }
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error() == *c.rule) << added.error().Message();
    EXPECT_EQ(repo_->entries.size(), before) << "nothing stored";
    ASSERT_FALSE(changed);
    EXPECT_TRUE(changed.error() == *c.rule) << changed.error().Message();
    ASSERT_FALSE(imported);
    // Is is used here and not equality, because the import puts the row's position in front of the
    // message. The error must still be recognised as the same rule.
    EXPECT_TRUE(imported.error().Is(*c.rule));
    EXPECT_EQ(imported.error().Message(), "entries[1]: " + c.rule->Message());
    EXPECT_TRUE(entities::IsEntryRuleError(imported.error()));
  }
}

// Alone and in a unit of work, where a valid entry is stored with its ownership check.
TEST_F(CounterServiceTest, AnEntryOfAnotherUsersCounterIsNotFoundBeforeItsFaults) {
  struct Case {
    const char* name;
    std::int64_t id, value;
    std::optional<std::string> date;
    const Error* expected;  // nullptr: stored
  };
  // Each fault is tried on a counter the user lacks and on one they own. The first kind must
  // answer not found whatever the value or day, including a day that cannot be parsed.
  const std::vector<Case> cases = {
      {"another user's counter", 2, 1, std::nullopt, &entities::ErrCounterNotFound},
      {"a missing counter, a zero value", 99, 0, std::nullopt, &entities::ErrCounterNotFound},
      {"a missing counter, tomorrow", 99, 1, "2025-10-11", &entities::ErrCounterNotFound},
      {"a missing counter, a day of another form", 99, 1, "10/10/2025",
       &entities::ErrCounterNotFound},
      {"an owned counter, a zero value", 1, 0, std::nullopt, &entities::ErrEntryValueZero},
      {"an owned counter, tomorrow", 1, 1, "2025-10-11", &entities::ErrEntryDateAfterToday},
      {"an owned counter, today's", 1, 1, std::nullopt, nullptr},
      {"an owned counter, yesterday", 1, 1, "2025-10-09", nullptr},
  };
  struct Unit : base::CallUnit {};
  const CallContext inUnit = CallContext().WithUnit(std::make_shared<Unit>());
  for (const CallContext& context : {CallContext(), inUnit}) {
    SCOPED_TRACE(context.Unit() ? "in a unit" : "alone");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Taken anew for each case, since the entries stored in the first pass stay in place during
      // the second.
      const std::size_t before = repo_->entries.size();
      auto added = RunSync(service_.AddEntry(context, c.id, 7, EntryRequest{c.value, c.date}));
      if (c.expected == nullptr) {
        ASSERT_TRUE(added) << added.error().Message();
        EXPECT_EQ(repo_->entries.size(), before + 1);
        EXPECT_EQ(repo_->lastDay.has_value(), c.date.has_value());
        continue;
      }
      ASSERT_FALSE(added);
      EXPECT_TRUE(added.error() == *c.expected) << added.error().Message();
      EXPECT_EQ(repo_->entries.size(), before);
    }
  }
  // In the unit: another user's counter and the two stored entries.
  EXPECT_EQ(repo_->ownedAdds, 3);
}

TEST_F(CounterServiceTest, AnImportAsksForTodayOnceAndRefusesEmptyAndOversizedLists) {
  std::vector<EntryRequest> entries(3, EntryRequest{1, std::nullopt});
  // A past day between two rows without one, so the test can see that the stored today fills just
  // the gaps and that the order of rows is kept.
  entries[1].Date = "2025-01-31";
  repo_->todayAsked = 0;
  auto imported = RunSync(service_.ImportEntries(CallContext(), 1, 7, entries));
  ASSERT_TRUE(imported) << imported.error().Message();
  EXPECT_EQ(repo_->todayAsked, 1) << "once, for the bound and the days without one";
  ASSERT_EQ(repo_->imported.size(), 3u);
  EXPECT_EQ(repo_->imported[0].second, repo_->storeToday);
  EXPECT_EQ(repo_->imported[1].second.Rfc3339(), "2025-01-31T00:00:00Z");
  EXPECT_EQ(repo_->imported[2].second, repo_->storeToday);

  // Just outside both ends of the allowed size. The list of exactly kMaxImportEntries further down
  // shows that the upper limit itself is accepted.
  for (std::size_t size : {std::size_t{0}, kMaxImportEntries + 1}) {
    auto refused = RunSync(service_.ImportEntries(
        CallContext(), 1, 7, std::vector<EntryRequest>(size, EntryRequest{1, std::nullopt})));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error() == entities::ErrImportSize) << size;
  }
  auto full = RunSync(service_.ImportEntries(
      CallContext(), 1, 7,
      std::vector<EntryRequest>(kMaxImportEntries, EntryRequest{1, std::nullopt})));
  EXPECT_TRUE(full);
  // The same rows that were accepted for counter 1, so ownership is the only thing that can refuse
  // them.
  auto foreign = RunSync(service_.ImportEntries(CallContext(), 2, 7, entries));
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error() == entities::ErrCounterNotFound);
}

// The value is beyond 32 bits, yet the error expected is the store's own. Increment therefore does
// not apply the range rule that AddEntry does, and leaves this refusal to the store.
TEST_F(CounterServiceTest, IncrementPassesStorageFailureUp) {
  const Error refused = Error::New("value out of range");
  repo_->addFailure = refused;
  auto result = increment(1, 7, 3'000'000'000);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error() == refused);
}

TEST_F(CounterServiceTest, StatsWindowDefaultsToThirtyDays) {
  // Pairs of requested and expected days. Zero and negative requests become 30, while positive
  // ones pass unchanged, from 1 up to 365.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {0, 30}, {-5, 30}, {1, 1}, {7, 7}, {365, 365}};
  for (auto [days, expected] : cases) {
    auto result = RunSync(service_.GetStats(CallContext(), 1, 7, days));
    ASSERT_TRUE(result);
    EXPECT_EQ(repo_->lastDays, expected) << days;
  }
  auto foreign = RunSync(service_.GetStats(CallContext(), 2, 7, 7));
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error() == entities::ErrCounterNotFound);
}

TEST_F(CounterServiceTest, PassThroughKeepsErrorIdentity) {
  auto get = RunSync(service_.Get(CallContext(), 2, 7));
  ASSERT_FALSE(get);
  EXPECT_TRUE(get.error() == entities::ErrCounterNotFound);
  auto del = RunSync(service_.Delete(CallContext(), 1, 7));
  EXPECT_TRUE(del);
  // The first delete removed the counter, so a repeat gives the repository's not-found error and
  // not a second success.
  auto again = RunSync(service_.Delete(CallContext(), 1, 7));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error() == entities::ErrCounterNotFound);
  auto list = RunSync(service_.List(CallContext(), 9, ""));
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->has_value());
}

TEST(CounterServiceListsTest, AUsersLargeListsBeyondTheBoundWaitTheirTurnAndOthersDoNot) {
  boost::asio::io_context io;
  auto repo = std::make_shared<FakeCounterRepository>();
  // Users 7 and 8 have large lists, user 9 a small one.
  repo->listRows = {{7, throttle::UserListTurns::kLargeListRows},
                    {8, throttle::UserListTurns::kLargeListRows},
                    {9, throttle::UserListTurns::kLargeListRows - 1}};
  // At most two turns per user. The real clock is fine here because no date is checked.
  CounterService service(repo, &ZonedTime::Now, throttle::NewListTurns(2));
  // One list per user runs to its end before any is held, so this service has already returned
  // each user's row count when the overlapping calls begin.
  for (std::int64_t user : {7, 8, 9})
    ASSERT_TRUE(RunSync(service.List(CallContext(), user, "")).ok());
  // Never expires by itself, so lists stay inside the repository until the test moves the expiry.
  boost::asio::steady_timer hold(io, std::chrono::steady_clock::time_point::max());
  repo->holdLists = &hold;
  std::map<std::string, Result<entities::CounterWithStatsList>> answers;
  base::CancelSource gaveUp;
  auto list = [&](std::string name, std::int64_t user, CallContext context = {}) {
    boost::asio::co_spawn(
        io,
        [&, name, user, context]() -> awaitable<void> {
          answers.emplace(name, co_await service.List(context, user, ""));
        },
        boost::asio::detached);
  };
  for (int i = 0; i < 4; ++i)
    list("mine " + std::to_string(i), 7);
  // Started after four lists of the same user, so both turns are taken and this call is still
  // waiting when it is cancelled.
  list("gave up", 7, gaveUp.Context());
  list("another user's", 8);
  for (int i = 0; i < 4; ++i)
    list("small " + std::to_string(i), 9);
  // Runs what is ready and returns without blocking, where run would wait forever on the held
  // timer. Of user 7's five calls two are now in the repository and three are waiting.
  io.poll();
  EXPECT_EQ(repo->listing[7], 2);
  EXPECT_EQ(repo->listing[8], 1);
  EXPECT_EQ(repo->listing[9], 4) << "small lists never wait";
  gaveUp.Cancel();
  // Lets the cancelled call finish while the others remain held, which proves that it gives up
  // without first getting a turn.
  io.poll();
  ASSERT_EQ(answers.count("gave up"), 1u);
  EXPECT_FALSE(answers.at("gave up").ok());

  // Ends the waits in progress, and lists that get their turn later find the timer already
  // expired.
  hold.expires_at(std::chrono::steady_clock::time_point::min());  // lets every list through
  io.run();
  // Four of user 7's, the cancelled one, one of user 8's and four small ones: each call has
  // answered, so no waiting call was left behind.
  EXPECT_EQ(answers.size(), 10u);
  for (const auto& [name, answer] : answers)
    EXPECT_EQ(answer.ok(), name != "gave up") << name;
  // The peak over the whole run, so the bound also held while freed turns were handed to the
  // waiting lists.
  EXPECT_EQ(repo->mostListing[7], 2);
  EXPECT_EQ(repo->mostListing[8], 1);
  EXPECT_EQ(repo->mostListing[9], 4);
}

}  // namespace
}  // namespace quorrel::counter
