#include <functional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "tests/internal/infrastructure/database/postgres/repository_fixture.hpp"

namespace quorrel::postgres {
namespace {

using base::CallContext;
using entities::ErrCounterNotFound;
using entities::ZonedTime;

class CounterRepositoryTest : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    if (IsSkipped()) return;
    owner_ = newUser("owner");
    other_ = newUser("other");
    auto today = timeutil::ParseDate(storedValue("SELECT CURRENT_DATE::text"));
    ASSERT_TRUE(today.ok());
    today_ = *today;
  }

  // Midnight UTC, `days` after the database's current date.
  ZonedTime day(int days) const { return ZonedTime::FromUnix(today_.UnixSeconds() + days * 86400); }

  entities::CounterEntry add(std::int64_t counterID, std::int64_t value, ZonedTime date) {
    entities::CounterEntry entry;
    entry.CounterID = counterID;
    entry.Value = value;
    entry.Date = date;
    auto added = Run(counters_->AddEntry(CallContext(), owner_.ID, date, entry));
    EXPECT_TRUE(added.ok()) << added.error().Message();
    return entry;
  }

  // The ways an entry route can name an entry that is not the owner's to change: another
  // user's counter, a missing counter, an entry of the owner's other counter, a missing entry.
  struct EntryRefusal {
    const char* name;
    std::int64_t counterID, entryID, userID;
    base::Error error;
  };
  std::vector<EntryRefusal> entryRefusals(const entities::Counter& counter,
                                          const entities::CounterEntry& entry,
                                          const entities::CounterEntry& siblings,
                                          const entities::Counter& foreign,
                                          const entities::CounterEntry& foreigns) const {
    return {
        {"another user's counter", foreign.ID, foreigns.ID, owner_.ID, ErrCounterNotFound},
        {"a missing counter", 999'999, entry.ID, owner_.ID, ErrCounterNotFound},
        {"the owner's other counter's entry", counter.ID, siblings.ID, owner_.ID,
         entities::ErrCounterEntryNotFound},
        {"a missing entry", counter.ID, 999'999, owner_.ID, entities::ErrCounterEntryNotFound},
    };
  }

  std::vector<std::string> namesOf(const std::string& search) {
    auto list = Run(counters_->FindByUserID(CallContext(), owner_.ID, search));
    EXPECT_TRUE(list.ok()) << list.error().Message();
    std::vector<std::string> names;
    if (list.ok() && *list) {
      for (const auto& c : **list)
        names.push_back(c.Name);
    }
    return names;
  }

  entities::User owner_, other_;
  ZonedTime today_;
};

TEST_F(CounterRepositoryTest, ANewCounterReadsBackWithZeroAggregates) {
  const entities::Counter created = newCounter(owner_.ID, "Coffee", "cups");
  EXPECT_GT(created.ID, 0);
  EXPECT_NE(created.CreatedAt, timeutil::ZonedTime());
  auto found = Run(counters_->FindByID(CallContext(), created.ID, owner_.ID));
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(found->ID, created.ID);
  EXPECT_EQ(found->UserID, owner_.ID);
  EXPECT_EQ(found->Name, "Coffee");
  EXPECT_EQ(found->Description, "cups");
  EXPECT_EQ(found->CreatedAt, created.CreatedAt);
  EXPECT_EQ(found->UpdatedAt, created.UpdatedAt);
  EXPECT_EQ(found->TotalValue, 0);
  EXPECT_EQ(found->TodayValue, 0);
  EXPECT_EQ(found->WeekValue, 0);
  EXPECT_EQ(found->MonthValue, 0);
  EXPECT_EQ(found->EntryCount, 0);
}

TEST_F(CounterRepositoryTest, AggregatesCountTodayTheLastEightDaysAndTheMonth) {
  const entities::Counter counter = newCounter(owner_.ID, "Steps");
  struct Dated {
    int day;
    std::int64_t value;
  };
  const Dated entries[] = {{0, 5}, {-7, 3}, {-8, -2}, {1, 40}};  // the last one is tomorrow's
  const auto civil = today_.Civil();
  const ZonedTime monthStart = ZonedTime::FromCivil({civil.year, civil.month, 1});
  std::int64_t month = 0;
  for (const auto& e : entries) {
    add(counter.ID, e.value, day(e.day));
    if (day(e.day) >= monthStart) month += e.value;
  }
  auto found = Run(counters_->FindByID(CallContext(), counter.ID, owner_.ID));
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(found->TotalValue, 46);
  EXPECT_EQ(found->TodayValue, 5);
  EXPECT_EQ(found->WeekValue, 48) << "today, seven days ago and tomorrow; not eight days ago";
  EXPECT_EQ(found->MonthValue, month);
  EXPECT_EQ(found->EntryCount, 4);
  // Sums are 64-bit although each value is 32-bit.
  add(counter.ID, 2'147'483'647, day(0));
  add(counter.ID, 2'147'483'647, day(0));
  found = Run(counters_->FindByID(CallContext(), counter.ID, owner_.ID));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->TodayValue, 5 + 2 * std::int64_t{2'147'483'647});
}

TEST_F(CounterRepositoryTest, SearchIsCaseBlindWithWildcardsLeftActive) {
  newCounter(owner_.ID, "Office coffee");
  newCounter(owner_.ID, "Gym", "after office hours");
  newCounter(owner_.ID, "50% off", "");
  newCounter(owner_.ID, "500 off", "");
  newCounter(owner_.ID, "", "");  // the repository itself does not refuse an empty name
  newCounter(other_.ID, "Office chairs");
  using Names = std::set<std::string>;
  struct Case {
    const char* search;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"OFFICE", {"Office coffee", "Gym"}},
      {"", {"Office coffee", "Gym", "50% off", "500 off", ""}},
      {"%", {"Office coffee", "Gym", "50% off", "500 off", ""}},
      {"_", {"Office coffee", "Gym", "50% off", "500 off"}},
      {"50\\%", {"50% off"}},
      {"0_ o", {"50% off", "500 off"}},
      {"chairs", {}},
  };
  for (const auto& c : cases) {
    const auto names = namesOf(c.search);
    EXPECT_EQ(Names(names.begin(), names.end()), c.expected) << '"' << c.search << '"';
  }
}

TEST_F(CounterRepositoryTest, ListingIsAbsentWithoutCountersAndNewestFirst) {
  auto none = Run(counters_->FindByUserID(CallContext(), owner_.ID, ""));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  entities::Counter first = newCounter(owner_.ID, "first");
  entities::Counter second = newCounter(owner_.ID, "second");
  entities::Counter third = newCounter(owner_.ID, "third");
  EXPECT_EQ(namesOf(""), (std::vector<std::string>{"third", "second", "first"}));

  // A rename moves the counter to the front and reads back both stored times.
  entities::Counter rename;
  rename.ID = first.ID;
  rename.UserID = owner_.ID;
  rename.Name = "first, renamed";
  ASSERT_TRUE(Run(counters_->Update(CallContext(), rename)).ok());
  EXPECT_GT(rename.UpdatedAt, third.UpdatedAt);
  EXPECT_EQ(rename.CreatedAt, first.CreatedAt);
  EXPECT_EQ(namesOf(""), (std::vector<std::string>{"first, renamed", "third", "second"}));

  // So does an entry.
  add(second.ID, 1, day(0));
  EXPECT_EQ(namesOf(""), (std::vector<std::string>{"second", "first, renamed", "third"}));
}

TEST_F(CounterRepositoryTest, AnotherUsersCounterIsNotFoundEverywhere) {
  entities::Counter mine = newCounter(owner_.ID, "mine", "kept");
  add(mine.ID, 3, day(0));
  const std::int64_t missing = mine.ID + 1000;
  for (const std::int64_t counterID : {mine.ID, missing}) {
    const std::int64_t asUser = counterID == mine.ID ? other_.ID : owner_.ID;
    auto exists = Run(counters_->Exists(CallContext(), counterID, asUser));
    ASSERT_TRUE(exists.ok());
    EXPECT_FALSE(*exists);
    auto found = Run(counters_->FindByID(CallContext(), counterID, asUser));
    EXPECT_TRUE(!found.ok() && found.error() == ErrCounterNotFound);
    entities::Counter rename;
    rename.ID = counterID;
    rename.UserID = asUser;
    rename.Name = "stolen";
    auto updated = Run(counters_->Update(CallContext(), rename));
    EXPECT_TRUE(!updated.ok() && updated.error() == ErrCounterNotFound);
    auto deleted = Run(counters_->Delete(CallContext(), counterID, asUser));
    EXPECT_TRUE(!deleted.ok() && deleted.error() == ErrCounterNotFound);
    auto entries = Run(counters_->GetEntries(CallContext(), counterID, asUser, {}, {}));
    EXPECT_TRUE(!entries.ok() && entries.error() == ErrCounterNotFound);
    auto stats = Run(counters_->GetDailyStats(CallContext(), counterID, asUser, 30));
    EXPECT_TRUE(!stats.ok() && stats.error() == ErrCounterNotFound);
  }
  auto exists = Run(counters_->Exists(CallContext(), mine.ID, owner_.ID));
  EXPECT_TRUE(exists.ok() && *exists);
  EXPECT_EQ(storedValue("SELECT name || ':' || description FROM counters"), "mine:kept");
  EXPECT_EQ(storedValue("SELECT count(*) FROM counter_entries"), "1");
}

// The check and the writes as one step, alone and in a transaction, where it stands or falls
// with the rest: a foreign or missing counter stores nothing and is not marked updated.
TEST_F(CounterRepositoryTest, AnOwnedEntryIsStoredOnlyOnTheOwnersCounter) {
  entities::Counter mine = newCounter(owner_.ID, "mine");
  const std::string updatedBefore = storedValue("SELECT updated_at::text FROM counters");
  pg::Database& db = *connection_->Handle();
  auto addOwned = [&](std::int64_t counterID, std::int64_t userID, bool commit) {
    return Run([&]() -> boost::asio::awaitable<base::Result<bool>> {
      auto begun = co_await db.Begin(CallContext());
      if (!begun) co_return begun.error();
      const CallContext context = CallContext().WithUnit(*begun);
      entities::CounterEntry entry;
      entry.CounterID = counterID;
      entry.Value = 4;
      auto stored = co_await counters_->AddOwnedEntry(context, userID, std::nullopt, entry);
      if (!stored || !*stored || !commit) {
        co_await (*begun)->Rollback();
        co_return stored;
      }
      auto committed = co_await (*begun)->Commit(context);
      if (!committed) co_return committed.error();
      EXPECT_GT(entry.ID, 0);
      EXPECT_EQ(entry.Date, today_);
      co_return stored;
    }());
  };
  for (const auto& [counterID, userID] :
       {std::pair{mine.ID, other_.ID}, std::pair{mine.ID + 1000, owner_.ID}}) {
    auto stored = addOwned(counterID, userID, true);
    ASSERT_TRUE(stored.ok()) << stored.error().Message();
    EXPECT_FALSE(*stored);
  }
  auto undone = addOwned(mine.ID, owner_.ID, false);
  ASSERT_TRUE(undone.ok()) << undone.error().Message();
  EXPECT_TRUE(*undone);
  EXPECT_EQ(storedValue("SELECT count(*) FROM counter_entries"), "0");
  EXPECT_EQ(storedValue("SELECT updated_at::text FROM counters"), updatedBefore);

  auto stored = addOwned(mine.ID, owner_.ID, true);
  ASSERT_TRUE(stored.ok() && *stored);
  entities::CounterEntry alone;
  alone.CounterID = mine.ID;
  alone.Value = 3;
  auto added = Run(counters_->AddOwnedEntry(CallContext(), owner_.ID, day(-2), alone));
  ASSERT_TRUE(added.ok() && *added);
  EXPECT_EQ(alone.Date, day(-2));
  EXPECT_EQ(storedValue("SELECT string_agg(value::text, ',' ORDER BY id) FROM counter_entries"),
            "4,3");
  EXPECT_EQ(storedValue("SELECT total_value FROM counter_totals"), "7");
  EXPECT_NE(storedValue("SELECT updated_at::text FROM counters"), updatedBefore);
}

TEST_F(CounterRepositoryTest, DeleteTakesTheEntriesWithIt) {
  entities::Counter counter = newCounter(owner_.ID, "gone");
  add(counter.ID, 1, day(0));
  add(counter.ID, 2, day(-1));
  ASSERT_TRUE(Run(counters_->Delete(CallContext(), counter.ID, owner_.ID)).ok());
  EXPECT_EQ(storedValue("SELECT count(*) FROM counter_entries"), "0");
  auto again = Run(counters_->Delete(CallContext(), counter.ID, owner_.ID));
  EXPECT_TRUE(!again.ok() && again.error() == ErrCounterNotFound);
}

TEST_F(CounterRepositoryTest, DeleteEntryRemovesThatEntryAlone) {
  entities::Counter counter = newCounter(owner_.ID, "undo");
  entities::Counter sibling = newCounter(owner_.ID, "sibling");
  entities::Counter foreign = newCounter(other_.ID, "foreign");
  const auto kept = add(counter.ID, 3, day(0));
  const auto undone = add(counter.ID, 5, day(0));
  const auto siblings = add(sibling.ID, 7, day(0));
  const auto foreigns = add(foreign.ID, 11, day(0));
  auto entryIDs = [&] {
    return storedValue("SELECT string_agg(id::text, ',' ORDER BY id) FROM counter_entries");
  };
  const std::string before = entryIDs();

  const auto refusals = entryRefusals(counter, undone, siblings, foreign, foreigns);
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    auto refused = Run(counters_->DeleteEntry(CallContext(), c.counterID, c.entryID, c.userID));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), c.error) << refused.error().Message();
    EXPECT_EQ(entryIDs(), before) << "nothing was removed";
  }

  auto deleted = Run(counters_->DeleteEntry(CallContext(), counter.ID, undone.ID, owner_.ID));
  ASSERT_TRUE(deleted.ok()) << deleted.error().Message();
  EXPECT_EQ(entryIDs(), std::to_string(kept.ID) + "," + std::to_string(siblings.ID) + "," +
                            std::to_string(foreigns.ID));
  auto found = Run(counters_->FindByID(CallContext(), counter.ID, owner_.ID));
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(found->TotalValue, 3);
  EXPECT_EQ(found->TodayValue, 3);
  EXPECT_EQ(found->EntryCount, 1);
  auto again = Run(counters_->DeleteEntry(CallContext(), counter.ID, undone.ID, owner_.ID));
  EXPECT_TRUE(!again.ok() && again.error() == entities::ErrCounterEntryNotFound);
}

TEST_F(CounterRepositoryTest, UpdateEntryChangesThatEntryAloneAndKeepsTheTotals) {
  entities::Counter counter = newCounter(owner_.ID, "fix");
  entities::Counter sibling = newCounter(owner_.ID, "sibling");
  entities::Counter foreign = newCounter(other_.ID, "foreign");
  const auto typo = add(counter.ID, 50, day(0));
  const auto siblings = add(sibling.ID, 7, day(0));
  const auto foreigns = add(foreign.ID, 11, day(0));
  auto entries = [&] {
    return storedValue(
        "SELECT string_agg(concat_ws(':', id, value, date), ',' ORDER BY id) FROM "
        "counter_entries");
  };
  const std::string before = entries();
  ASSERT_TRUE(pgtest::Exec(fresh_->Url(), "UPDATE counters SET updated_at = '2020-01-01'").ok());

  const auto refusals = entryRefusals(counter, typo, siblings, foreign, foreigns);
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    auto refused =
        Run(counters_->UpdateEntry(CallContext(), c.counterID, c.entryID, c.userID, 1, day(-1)));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), c.error) << refused.error().Message();
    EXPECT_EQ(entries(), before) << "nothing changed";
  }
  EXPECT_EQ(storedValue("SELECT count(*) FROM counters WHERE updated_at > '2020-01-01'"), "0");

  // The amount alone, then the day too.
  auto changed = Run(counters_->UpdateEntry(CallContext(), counter.ID, typo.ID, owner_.ID, 5, {}));
  ASSERT_TRUE(changed.ok()) << changed.error().Message();
  EXPECT_EQ(changed->ID, typo.ID);
  EXPECT_EQ(changed->Value, 5);
  EXPECT_EQ(changed->Date, day(0));
  EXPECT_EQ(changed->CreatedAt, typo.CreatedAt);
  auto found = Run(counters_->FindByID(CallContext(), counter.ID, owner_.ID));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->TodayValue, 5);
  EXPECT_EQ(found->TotalValue, 5);
  EXPECT_GT(found->UpdatedAt, ZonedTime::FromCivil({2020, 1, 2, 0, 0, 0, 0})) << "marked updated";

  auto moved =
      Run(counters_->UpdateEntry(CallContext(), counter.ID, typo.ID, owner_.ID, 6, day(-40)));
  ASSERT_TRUE(moved.ok()) << moved.error().Message();
  EXPECT_EQ(moved->Date, day(-40));
  found = Run(counters_->FindByID(CallContext(), counter.ID, owner_.ID));
  EXPECT_EQ(found->TodayValue, 0);
  EXPECT_EQ(found->WeekValue, 0);
  EXPECT_EQ(found->TotalValue, 6);
  EXPECT_EQ(found->EntryCount, 1);
  EXPECT_EQ(storedValue("SELECT count(*) FROM counter_totals_drift()"), "0");
}

TEST_F(CounterRepositoryTest, ImportStoresAllOrNothing) {
  entities::Counter counter = newCounter(owner_.ID, "history");
  std::vector<std::pair<std::int64_t, ZonedTime>> rows;
  for (int i = 0; i < 500; ++i)
    rows.emplace_back(i % 2 ? 2 : -1, day(-(i % 100)));
  auto imported = Run(counters_->ImportEntries(CallContext(), counter.ID, rows));
  ASSERT_TRUE(imported.ok()) << imported.error().Message();
  EXPECT_EQ(*imported, 500);
  auto found = Run(counters_->FindByID(CallContext(), counter.ID, owner_.ID));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->EntryCount, 500);
  EXPECT_EQ(found->TotalValue, 250);
  EXPECT_EQ(storedValue("SELECT count(DISTINCT date) FROM counter_entries"), "100");
  // Listed in the order given within a day.
  EXPECT_EQ(storedValue("SELECT string_agg(value::text, ',' ORDER BY id) FROM (SELECT * FROM "
                        "counter_entries ORDER BY id LIMIT 4) e"),
            "-1,2,-1,2");

  // One value the column cannot hold, in the middle: nothing of the list is stored.
  rows[250].first = 3'000'000'000;
  auto refused = Run(counters_->ImportEntries(CallContext(), counter.ID, rows));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(storedValue("SELECT count(*) FROM counter_entries"), "500");
  EXPECT_EQ(storedValue("SELECT count(*) FROM counter_totals_drift()"), "0");
}

// A transaction that adds an entry and then marks its counter updated (an increment under an
// Idempotency-Key) locks the counter's totals, then its row. An import or a correction racing
// it must take them in the same order, or the two deadlock and one is answered 500.
TEST_F(CounterRepositoryTest, BulkWritesAndCorrectionsTakeLocksInTheIncrementsOrder) {
  entities::Counter counter = newCounter(owner_.ID, "contended");
  const auto fixed = add(counter.ID, 1, day(0));
  const std::string id = std::to_string(counter.ID);
  struct Case {
    const char* name;
    std::function<base::Result<void>()> write;
  };
  const std::vector<Case> cases = {
      {"an import",
       [&]() -> base::Result<void> {
         std::vector<std::pair<std::int64_t, ZonedTime>> rows{{2, day(0)}, {3, day(-1)}};
         auto imported = Run(counters_->ImportEntries(CallContext(), counter.ID, rows));
         if (!imported) return imported.error();
         return {};
       }},
      {"a correction",
       [&]() -> base::Result<void> {
         auto changed = Run(
             counters_->UpdateEntry(CallContext(), counter.ID, fixed.ID, owner_.ID, 7, day(-2)));
         if (!changed) return changed.error();
         return {};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pgtest::Session increment(fresh_->Url());
    ASSERT_TRUE(increment.Exec("BEGIN").ok());
    ASSERT_TRUE(increment
                    .Exec("INSERT INTO counter_entries (counter_id, value, date) VALUES (" + id +
                          ", 1, CURRENT_DATE)")
                    .ok());
    base::Result<void> written = base::Error::New("not run");
    std::thread racing([&] { written = c.write(); });
    EXPECT_TRUE(pgtest::AwaitLockWait(fresh_->Url())) << "the write waits for the increment";
    EXPECT_TRUE(increment.Exec("UPDATE counters SET updated_at = now() WHERE id = " + id).ok());
    ASSERT_TRUE(increment.Exec("COMMIT").ok());
    racing.join();
    EXPECT_TRUE(written.ok()) << written.error().Message();
  }
  EXPECT_EQ(storedValue("SELECT count(*) FROM counter_totals_drift()"), "0");
}

TEST_F(CounterRepositoryTest, TheDatabaseRefusesValuesItCannotStore) {
  entities::Counter counter = newCounter(owner_.ID, "limits");
  ASSERT_TRUE(pgtest::Exec(fresh_->Url(), "UPDATE counters SET updated_at = '2020-01-01'").ok());

  entities::CounterEntry tooBig;
  tooBig.CounterID = counter.ID;
  tooBig.Value = 3'000'000'000;
  tooBig.Date = day(0);
  auto added = Run(counters_->AddEntry(CallContext(), owner_.ID, tooBig.Date, tooBig));
  ASSERT_FALSE(added.ok());
  EXPECT_TRUE(HasCode(added.error(), "22003")) << added.error().Message();
  EXPECT_EQ(storedValue("SELECT count(*) FROM counter_entries"), "0");
  EXPECT_EQ(storedValue("SELECT updated_at::text FROM counters"), "2020-01-01 00:00:00");

  entities::CounterEntry orphan;
  orphan.CounterID = counter.ID + 1000;
  orphan.Value = 1;
  orphan.Date = day(0);
  // The counter is gone: as a deletion that came first would leave it.
  auto refused = Run(counters_->AddEntry(CallContext(), owner_.ID, orphan.Date, orphan));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), ErrCounterNotFound) << refused.error().Message();

  entities::Counter longName;
  longName.UserID = owner_.ID;
  longName.Name = std::string(101, 'n');
  auto created = Run(counters_->Create(CallContext(), longName));
  ASSERT_FALSE(created.ok());
  EXPECT_TRUE(HasCode(created.error(), "22001")) << created.error().Message();
  longName.Name.pop_back();
  EXPECT_TRUE(Run(counters_->Create(CallContext(), longName)).ok());

  entities::Counter noOwner;
  noOwner.UserID = owner_.ID + 1000;
  noOwner.Name = "nobody's";
  auto unowned = Run(counters_->Create(CallContext(), noOwner));
  EXPECT_TRUE(!unowned.ok() && HasCode(unowned.error(), "23503"));

  auto found = Run(counters_->FindByID(CallContext(), 3'000'000'000, owner_.ID));
  ASSERT_FALSE(found.ok());
  EXPECT_FALSE(found.error() == ErrCounterNotFound);
  EXPECT_TRUE(HasCode(found.error(), "22003")) << found.error().Message();

  auto stats =
      Run(counters_->GetDailyStats(CallContext(), counter.ID, owner_.ID, 1'000'000'000'000));
  EXPECT_FALSE(stats.ok());
}

TEST_F(CounterRepositoryTest, ANullDescriptionFailsTheRead) {
  entities::Counter counter = newCounter(owner_.ID, "written elsewhere");
  ASSERT_TRUE(pgtest::Exec(fresh_->Url(), "UPDATE counters SET description = NULL").ok());
  auto found = Run(counters_->FindByID(CallContext(), counter.ID, owner_.ID));
  ASSERT_FALSE(found.ok());
  EXPECT_FALSE(found.error() == ErrCounterNotFound);
  auto list = Run(counters_->FindByUserID(CallContext(), owner_.ID, "written"));
  EXPECT_FALSE(list.ok()) << "no partial list";
}

TEST_F(CounterRepositoryTest, EntriesAreStoredUnderTheirUtcDate) {
  entities::Counter counter = newCounter(owner_.ID, "zones");
  // Midnight UTC of today expressed at three offsets.
  for (const std::int32_t offset : {0, 3 * 3600, -5 * 3600}) {
    entities::CounterEntry entry = add(counter.ID, 1, day(0).In(offset));
    EXPECT_EQ(entry.Date, day(0)) << "filled from the stored row";
    EXPECT_EQ(entry.Date.Offset(), 0);
    auto entries = Run(counters_->GetEntries(CallContext(), counter.ID, owner_.ID, {}, {}));
    ASSERT_TRUE(entries.ok() && *entries);
    EXPECT_EQ((*entries)->front().ID, entry.ID);
    EXPECT_EQ((*entries)->front().Date, day(0)) << offset;
    EXPECT_EQ((*entries)->front().Date.Offset(), 0);
    EXPECT_EQ((*entries)->front().Date.Rfc3339(), day(0).Rfc3339());
  }
  auto found = Run(counters_->FindByID(CallContext(), counter.ID, owner_.ID));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->TodayValue, 3);
}

TEST_F(CounterRepositoryTest, EntriesHonourTheirBoundsAndOrder) {
  entities::Counter counter = newCounter(owner_.ID, "history");
  const auto older = add(counter.ID, 1, day(-3));
  const auto middleFirst = add(counter.ID, 2, day(-2));
  const auto middleSecond = add(counter.ID, 3, day(-2));
  const auto latest = add(counter.ID, 4, day(0));
  using Ids = std::vector<std::int64_t>;
  struct Case {
    std::optional<ZonedTime> start, end;
    std::optional<Ids> expected;  // nullopt: an absent list
  };
  const std::vector<Case> cases = {
      {{}, {}, Ids{latest.ID, middleSecond.ID, middleFirst.ID, older.ID}},
      {day(-2), {}, Ids{latest.ID, middleSecond.ID, middleFirst.ID}},
      {{}, day(-2), Ids{middleSecond.ID, middleFirst.ID, older.ID}},
      {day(-3), day(-2), Ids{middleSecond.ID, middleFirst.ID, older.ID}},
      {day(-2), day(-2), Ids{middleSecond.ID, middleFirst.ID}},
      {day(-1), day(-1), std::nullopt},
      {day(0), day(-3), std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto entries = Run(counters_->GetEntries(CallContext(), counter.ID, owner_.ID, c.start, c.end));
    ASSERT_TRUE(entries.ok()) << i << ": " << entries.error().Message();
    if (!c.expected) {
      EXPECT_FALSE(entries->has_value()) << i;
      continue;
    }
    ASSERT_TRUE(entries->has_value()) << i;
    Ids ids;
    for (const auto& e : **entries)
      ids.push_back(e.ID);
    EXPECT_EQ(ids, *c.expected) << i;
  }
  auto all = Run(counters_->GetEntries(CallContext(), counter.ID, owner_.ID, {}, {}));
  ASSERT_TRUE(all.ok() && *all);
  const auto& first = (*all)->front();
  EXPECT_EQ(first.CounterID, counter.ID);
  EXPECT_EQ(first.Value, 4);
  EXPECT_EQ(first.Date.Rfc3339(), day(0).Rfc3339());
  EXPECT_EQ(first.CreatedAt, latest.CreatedAt);
}

TEST_F(CounterRepositoryTest, DailyStatsCoverTheWindowLatestDayFirst) {
  entities::Counter counter = newCounter(owner_.ID, "daily");
  auto empty = Run(counters_->GetDailyStats(CallContext(), counter.ID, owner_.ID, 30));
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());

  add(counter.ID, 2, day(0));
  add(counter.ID, -2, day(0));  // a day that sums to 0 is still listed
  add(counter.ID, 5, day(-1));
  add(counter.ID, 7, day(-2));
  add(counter.ID, 9, day(2));  // after today: inside every window
  struct Case {
    std::int64_t days;
    std::vector<std::pair<int, std::int64_t>> expected;  // day offset, total
  };
  const std::vector<Case> cases = {
      {1, {{2, 9}, {0, 0}, {-1, 5}}},
      {2, {{2, 9}, {0, 0}, {-1, 5}, {-2, 7}}},
      {0, {{2, 9}, {0, 0}}},
      {-1, {{2, 9}}},
  };
  for (const auto& c : cases) {
    auto stats = Run(counters_->GetDailyStats(CallContext(), counter.ID, owner_.ID, c.days));
    ASSERT_TRUE(stats.ok()) << c.days << ": " << stats.error().Message();
    ASSERT_TRUE(stats->has_value()) << c.days;
    std::vector<std::pair<int, std::int64_t>> got;
    for (const auto& s : **stats) {
      EXPECT_EQ(s.Date.Offset(), 0);
      got.emplace_back(static_cast<int>((s.Date.UnixSeconds() - today_.UnixSeconds()) / 86400),
                       s.Total);
    }
    EXPECT_EQ(got, c.expected) << c.days;
  }
}

}  // namespace
}  // namespace quorrel::postgres
