// The running totals against the statements the repository ran before them: on the same data,
// every read must give the same records, whatever wrote the entries.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <random>
#include <thread>

#include "internal/infrastructure/database/postgres/counter_rows.hpp"
#include "internal/infrastructure/database/postgres/row_reader.hpp"
#include "internal/infrastructure/database/postgres/schema.hpp"
#include "platform/json/encode.hpp"
#include "tests/internal/infrastructure/database/postgres/repository_fixture.hpp"

namespace quorrel::postgres {
namespace {

using base::CallContext;
using entities::ZonedTime;

// The schema before the running totals, as databases made by earlier versions hold it.
constexpr const char* kPreviousSchema[] = {
    "CREATE TABLE IF NOT EXISTS users ( id SERIAL PRIMARY KEY, username VARCHAR(50) UNIQUE NOT "
    "NULL, email VARCHAR(255) UNIQUE NOT NULL, password VARCHAR(255) NOT NULL, created_at "
    "TIMESTAMP DEFAULT CURRENT_TIMESTAMP, updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP )",
    "CREATE TABLE IF NOT EXISTS counters ( id SERIAL PRIMARY KEY, user_id INTEGER REFERENCES "
    "users(id) ON DELETE CASCADE, name VARCHAR(100) NOT NULL, description TEXT, created_at "
    "TIMESTAMP DEFAULT CURRENT_TIMESTAMP, updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP )",
    "CREATE TABLE IF NOT EXISTS counter_entries ( id SERIAL PRIMARY KEY, counter_id INTEGER "
    "REFERENCES counters(id) ON DELETE CASCADE, value INTEGER NOT NULL, date DATE NOT NULL, "
    "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP )",
    "CREATE INDEX IF NOT EXISTS idx_counters_user_id ON counters(user_id)",
    "CREATE INDEX IF NOT EXISTS idx_counter_entries_counter_id ON counter_entries(counter_id)",
    "CREATE INDEX IF NOT EXISTS idx_counter_entries_date ON counter_entries(date)",
};

// The reads before the running totals: aggregates over the entries themselves.
constexpr const char* kPreviousSelectWithStats =
    "SELECT c.id, c.user_id, c.name, c.description, c.created_at, c.updated_at, "
    "COALESCE(SUM(ce.value), 0) as total_value, "
    "COALESCE(SUM(CASE WHEN ce.date = CURRENT_DATE THEN ce.value ELSE 0 END), 0) as today_value, "
    "COALESCE(SUM(CASE WHEN ce.date >= CURRENT_DATE - INTERVAL '7 days' THEN ce.value ELSE 0 "
    "END), 0) as week_value, "
    "COALESCE(SUM(CASE WHEN ce.date >= DATE_TRUNC('month', CURRENT_DATE) THEN ce.value ELSE 0 "
    "END), 0) as month_value, "
    "COUNT(ce.id) as entry_count "
    "FROM counters c LEFT JOIN counter_entries ce ON c.id = ce.counter_id";
// Kept apart from the select because each read puts its own WHERE between the two.
constexpr const char* kPreviousGroupBy =
    " GROUP BY c.id, c.user_id, c.name, c.description, c.created_at, c.updated_at";

// The number of days is written into the interval literal, where a parameter cannot stand. Zero
// gives today onwards and -2 starts two days after today. 3000000 days is over 8000 years, which
// leads before 4713 BC, the earliest date PostgreSQL holds, so that statement fails. Days without
// entries give no row.
std::string previousDailyStats(std::int64_t days) {
  return "SELECT date, SUM(value) as daily_total FROM counter_entries WHERE counter_id = $1 AND "
         "date >= CURRENT_DATE - INTERVAL '" +
         std::to_string(days) + " days' GROUP BY date ORDER BY date DESC";
}

// Past the range of dates, the statement fails.
const std::int64_t kDailyDays[] = {1, 7, 8, 30, 31, 365, 5000, 0, -2, 3000000};

// Reads are compared as encoded text, so one comparison covers all encoded fields and a difference
// can be printed as it is.
template <typename T>
std::string json(const T& value) {
  auto text = json::Encode(value);
  return text ? *text : "<encoding failed>";
}

// Reduces a result to text that both ways of reading can share. Error messages may differ between
// them, so only "not found" is told apart from other errors.
template <typename T>
std::string outcome(const base::Result<T>& result) {
  if (result) return json(*result);
  return result.error() == entities::ErrCounterNotFound ? "not found" : "error";
}

// Records whose order the statements leave open (equal updated_at; equal date and created_at)
// are put in id order, once the list is checked to be in the order it promises.
bool canonicalList(entities::CounterWithStatsList& list) {
  if (!list) return true;
  auto& v = *list;
  // The order is checked before sorting, since the sort would hide a wrong one. Equal times pass,
  // because the comparison is strict.
  const bool ordered = std::is_sorted(
      v.begin(), v.end(), [](const auto& a, const auto& b) { return a.UpdatedAt > b.UpdatedAt; });
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    if (a.UpdatedAt != b.UpdatedAt) return a.UpdatedAt > b.UpdatedAt;
    return a.ID < b.ID;
  });
  return ordered;
}

// Does for entries what canonicalList does for counters, with date and then creation time as the
// promised order, newest first.
bool canonicalEntries(entities::CounterEntryList& list) {
  if (!list) return true;
  auto& v = *list;
  // The tuple holds references into the entry, so a key must not outlive the element it was made
  // from.
  auto key = [](const entities::CounterEntry& e) { return std::tie(e.Date, e.CreatedAt); };
  const bool ordered = std::is_sorted(
      v.begin(), v.end(), [&](const auto& a, const auto& b) { return key(a) > key(b); });
  std::sort(v.begin(), v.end(), [&](const auto& a, const auto& b) {
    if (key(a) != key(b)) return key(a) > key(b);
    return a.ID < b.ID;
  });
  return ordered;
}

// What the reads are asked about: users, counters (deleted and missing ones included) and the
// date bounds of entry listings.
struct Scope {
  std::vector<std::int64_t> users;
  std::vector<std::int64_t> counters;
  // First and last day of a listing, either of which may be absent. Labels name a pair by its
  // index here.
  std::vector<std::pair<std::optional<ZonedTime>, std::optional<ZonedTime>>> bounds;
};

using Reads = std::vector<std::pair<std::string, std::string>>;  // what was asked, its outcome

// Asks every user about every counter in the scope, including counters of other users, which must
// come out as not found. Labels and order of the reads must stay the same as in
// readWithPreviousStatements, because expectSameReads pairs the two lists by position.
Reads readWithRepository(repositories::CounterRepository& repo, boost::asio::io_context& io,
                         const Scope& scope) {
  Reads out;
  auto run = [&](auto task) { return pgtest::Run(io, std::move(task)); };
  for (std::int64_t user : scope.users) {
    // "%" is a wildcard in ILIKE. The previous statements put it into the pattern unescaped,
    // giving "%%%", and the repository has to find the same counters.
    for (const char* search : {"", "a", "%"}) {
      auto list = run(repo.FindByUserID(CallContext(), user, search));
      // A wrong order is turned into an error, so it shows up as a difference from the reference
      // instead of being sorted away.
      if (list && !canonicalList(*list)) list = base::Error::New("out of order");
      out.emplace_back("list " + std::to_string(user) + " " + search, outcome(list));
    }
    for (std::int64_t counter : scope.counters) {
      const std::string who = std::to_string(user) + "/" + std::to_string(counter);
      out.emplace_back("counter " + who, outcome(run(repo.FindByID(CallContext(), counter, user))));
      for (std::size_t b = 0; b < scope.bounds.size(); ++b) {
        auto entries = run(repo.GetEntries(CallContext(), counter, user, scope.bounds[b].first,
                                           scope.bounds[b].second));
        if (entries && !canonicalEntries(*entries)) entries = base::Error::New("out of order");
        out.emplace_back("entries " + who + " bounds " + std::to_string(b), outcome(entries));
      }
      for (std::int64_t days : kDailyDays) {
        out.emplace_back("daily " + who + " " + std::to_string(days),
                         outcome(run(repo.GetDailyStats(CallContext(), counter, user, days))));
      }
    }
  }
  return out;
}

// The same reads with the previous statements, in the repository's order of steps.
Reads readWithPreviousStatements(pg::Database& db, boost::asio::io_context& io,
                                 const Scope& scope) {
  Reads out;
  auto query = [&](std::string sql, pg::Params params) {
    return pgtest::Run(io, db.Query(CallContext(), std::move(sql), std::move(params)));
  };
  // Entries and daily totals are selected by counter alone, so ownership has to be asked first. A
  // counter of another user then gives "not found" and not its data. A failed query also counts as
  // not owned.
  auto exists = [&](std::int64_t counter, std::int64_t user) {
    auto rows = query("SELECT EXISTS(SELECT 1 FROM counters WHERE id = $1 AND user_id = $2)",
                      {pg::Param(counter), pg::Param(user)});
    if (!rows) return false;
    auto owned = rows->Bool(0, 0);
    return owned && *owned;
  };
  for (std::int64_t user : scope.users) {
    for (std::string search : {"", "a", "%"}) {
      std::string sql = std::string(kPreviousSelectWithStats) + " WHERE c.user_id = $1";
      pg::Params params{pg::Param(user)};
      if (!search.empty()) {
        sql += " AND (c.name ILIKE $2 OR c.description ILIKE $2)";
        // Both ILIKE conditions use this one parameter, $2.
        params.emplace_back("%" + search + "%");
      }
      sql += std::string(kPreviousGroupBy) + " ORDER BY c.updated_at DESC";
      auto rows = query(sql, std::move(params));
      // Starts as a failure, so a query that fails is reported as "error".
      base::Result<entities::CounterWithStatsList> list = base::Error::New("failed");
      if (rows) list = ReadCounterWithStatsList(*rows);
      // Only the tie-breaking by id is wanted here; the ORDER BY above already fixes the rest, so
      // the returned flag is not used.
      if (list) canonicalList(*list);
      out.emplace_back("list " + std::to_string(user) + " " + search, outcome(list));
    }
    for (std::int64_t counter : scope.counters) {
      const std::string who = std::to_string(user) + "/" + std::to_string(counter);
      auto rows = query(std::string(kPreviousSelectWithStats) +
                            " WHERE c.id = $1 AND c.user_id = $2" + kPreviousGroupBy,
                        {pg::Param(counter), pg::Param(user)});
      std::string found = "error";
      // The LEFT JOIN keeps a counter without entries as one row with zero sums. No row at all
      // therefore means that the counter is missing or belongs to someone else.
      if (rows && rows->Count() == 0) found = "not found";
      if (rows && rows->Count() > 0) found = outcome(ReadCounterWithStats(*rows, 0));
      out.emplace_back("counter " + who, found);

      const bool owned = exists(counter, user);
      for (std::size_t b = 0; b < scope.bounds.size(); ++b) {
        // This local hides the function of the same name within the loop, which is why the list
        // below is encoded with json directly.
        std::string outcome = "not found";
        if (owned) {
          std::string sql =
              "SELECT id, counter_id, value, date, created_at FROM counter_entries WHERE "
              "counter_id = $1";
          pg::Params params{pg::Param(counter)};
          if (scope.bounds[b].first) {
            params.emplace_back(scope.bounds[b].first->SqlText());
            // The size after adding is the number of the new parameter. With both bounds they are
            // $2 and $3; with only an upper bound that one is $2.
            sql += " AND date >= $" + std::to_string(params.size());
          }
          if (scope.bounds[b].second) {
            params.emplace_back(scope.bounds[b].second->SqlText());
            sql += " AND date <= $" + std::to_string(params.size());
          }
          auto entryRows = query(sql + " ORDER BY date DESC, created_at DESC", std::move(params));
          outcome = "error";
          if (entryRows) {
            // Gets a value only with the first row, so an empty listing is encoded as an absent
            // list.
            entities::CounterEntryList list;
            for (int row = 0; row < entryRows->Count(); ++row) {
              entities::CounterEntry e;
              if (!RowReader(*entryRows, row)
                       .Int(e.ID)
                       .Int(e.CounterID)
                       .Int(e.Value)
                       .Time(e.Date)
                       .Time(e.CreatedAt)
                       .Done()) {
                break;
              }
              if (!list) list.emplace();
              list->push_back(e);
            }
            canonicalEntries(list);
            outcome = json(list);
          }
        }
        out.emplace_back("entries " + who + " bounds " + std::to_string(b), outcome);
      }
      for (std::int64_t days : kDailyDays) {
        // The daily read follows the same steps as the entries: not found without ownership,
        // "error" when the statement fails, as it does for the number of days past the date range.
        std::string outcome = "not found";
        if (owned) {
          auto dailyRows = query(previousDailyStats(days), {pg::Param(counter)});
          outcome = "error";
          if (dailyRows) {
            entities::DailyStatList list;
            for (int row = 0; row < dailyRows->Count(); ++row) {
              entities::DailyStat stat;
              if (!RowReader(*dailyRows, row).Time(stat.Date).Int(stat.Total).Done()) break;
              if (!list) list.emplace();
              list->push_back(stat);
            }
            outcome = json(list);
          }
        }
        out.emplace_back("daily " + who + " " + std::to_string(days), outcome);
      }
    }
  }
  return out;
}

// Compares the two lists pair by pair. At most five differing outcomes are printed, since one
// broken total can show in very many reads. A difference in length ends the comparison, because
// the pairs would no longer belong together.
void expectSameReads(const Reads& actual, const Reads& expected, const std::string& where) {
  ASSERT_EQ(actual.size(), expected.size()) << where;
  int shown = 0;
  for (std::size_t i = 0; i < actual.size() && shown < 5; ++i) {
    EXPECT_EQ(actual[i].first, expected[i].first);
    if (actual[i].second != expected[i].second) {
      ++shown;
      ADD_FAILURE() << where << ", " << actual[i].first << "\n  now:    " << actual[i].second
                    << "\n  before: " << expected[i].second;
    }
  }
}

// Random writes of the kinds the service and others make: entries on many days around today,
// the month's and the year's first days and three years back, values from the 32-bit extremes
// through zero, entries without a counter; deletes of single entries, of days and of counters;
// updates that move value, date and counter.
class History {
 public:
  // The seed fixes the sequence of random choices, and today anchors all dates. Statements go out
  // through exec, so the same history can be written to databases set up in different ways.
  History(unsigned seed, ZonedTime today, std::function<base::Result<void>(std::string)> exec)
      : rng_(seed), today_(today), exec_(std::move(exec)) {
    const auto civil = today.Civil();
    // Days from today to a given date, negative for the past. On 15 March the month's start is
    // -14, so monthStart - 1 is -15, the last day of February.
    const auto offsetOf = [&](std::int64_t year, int month, int day) {
      const auto first = ZonedTime::FromCivil({year, month, day});
      return static_cast<int>((first.UnixSeconds() - today.UnixSeconds()) / 86400);
    };
    const int monthStart = offsetOf(civil.year, civil.month, 1);
    const int yearStart = offsetOf(civil.year, 1, 1);
    // In January the previous month is December of the year before.
    const int lastMonth = offsetOf(civil.month == 1 ? civil.year - 1 : civil.year,
                                   civil.month == 1 ? 12 : civil.month - 1, 1);
    // Days on both sides of the limits that reads use. For the seven-day sum, -7 is the oldest day
    // counted and -8 the first one left out; the month's first day and the day before it do the
    // same for the month's sum.
    edges_ = {0,
              -1,
              -7,
              -8,
              1,
              3,
              -30,
              -31,
              -32,
              monthStart,
              monthStart - 1,
              yearStart,
              yearStart - 1,
              lastMonth,
              lastMonth - 1};
  }

  // The date part of the SQL text, which ends at the first space.
  std::string DateText(int offset) const {
    const std::string text = ZonedTime::FromUnix(today_.UnixSeconds() + offset * 86400LL).SqlText();
    return text.substr(0, text.find(' '));
  }

  // Four in ten offsets fall in -45 to 10, two in ten are one of the edges, and the remaining four
  // lie in -1099 to 0, about three years back.
  int Offset() {
    const int kind = Pick(10);
    if (kind < 4) return Pick(56) - 45;  // every window edge, seen from zones up to a week away
    if (kind < 6) return edges_[Pick(static_cast<int>(edges_.size()))];
    return -Pick(1100);
  }

  // Seven in ten values are small, from -3 to 5, so that days with few entries often add up to
  // zero while they still have entries. The 32-bit extremes make sums that no longer fit into 32
  // bits.
  std::int64_t Value() {
    switch (Pick(10)) {
      case 0:
        return 0;
      case 1:
        return Pick(2) ? 2147483647 : -2147483648LL;
      case 2:
        return Pick(2001) - 1000;
      default:
        return Pick(9) - 3;
    }
  }

  // One multi-row insert of `count` entries spread over `counters`.
  void InsertEntries(const std::vector<std::int64_t>& counters, int count) {
    std::string sql = "INSERT INTO counter_entries (counter_id, value, date) VALUES ";
    for (int i = 0; i < count; ++i) {
      if (i > 0) sql += ", ";
      // About one entry in twenty belongs to no counter and must not appear in any total.
      const std::string counter =
          Pick(20) == 0 ? "NULL"
                        : std::to_string(counters[Pick(static_cast<int>(counters.size()))]);
      sql += "(" + counter + ", " + std::to_string(Value()) + ", '" + DateText(Offset()) + "')";
    }
    Exec(sql);
  }

  // Deletes single entries first and then one whole day of one counter. The offset wraps round the
  // number of entries: 700 with 600 entries picks offset 100. GREATEST keeps the divisor at one
  // when the table is empty.
  void DeleteSome(int count) {
    for (int i = 0; i < count; ++i) {
      Exec(
          "DELETE FROM counter_entries WHERE id = (SELECT id FROM counter_entries ORDER BY id "
          "OFFSET " +
          std::to_string(Pick(1000)) +
          " % GREATEST((SELECT count(*) FROM counter_entries), 1) "
          "LIMIT 1)");
    }
    // When the picked entry has no counter, nothing is deleted, since a comparison with NULL is
    // never true.
    Exec(
        "DELETE FROM counter_entries WHERE (counter_id, date) = (SELECT counter_id, date FROM "
        "counter_entries ORDER BY id OFFSET " +
        std::to_string(Pick(50)) + " LIMIT 1)");
  }

  void UpdateSome(const std::vector<std::int64_t>& counters) {
    const std::string k = std::to_string(Pick(7));
    // Halving comes before the change of sign because -2147483648 has no positive counterpart in
    // 32 bits; this way it becomes 1073741824.
    Exec("UPDATE counter_entries SET value = (value / 2) * -1 WHERE id % 7 = " + k);
    // Moves dates by -20 to 19 days, so entries cross the limits of the windows in both
    // directions.
    Exec("UPDATE counter_entries SET date = date + " + std::to_string(Pick(40) - 20) +
         " WHERE id % 11 = " + k);
    // Also reaches entries that had no counter until now, which then have to enter the totals; the
    // statement after it takes entries out of them again.
    Exec("UPDATE counter_entries SET counter_id = " +
         std::to_string(counters[Pick(static_cast<int>(counters.size()))]) +
         " WHERE id % 13 = " + k);
    Exec("UPDATE counter_entries SET counter_id = NULL WHERE id % 29 = " + k);
  }

  void Exec(const std::string& sql) {
    auto done = exec_(sql);
    EXPECT_TRUE(done.ok()) << sql << ": " << done.error().Message();
  }

  // A number from 0 to n - 1. n must be at least 1, so lists to pick from must not be empty.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
  ZonedTime today_;
  std::function<base::Result<void>(std::string)> exec_;
  std::vector<int> edges_;
};

class RunningTotalsTest : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    // A skip in the base SetUp returns only from there, and fresh_, which storedValue needs, is
    // null in that case.
    if (IsSkipped()) return;
    // Today is taken from the database and not from the test's own clock, because the SQL in these
    // tests counts from CURRENT_DATE.
    auto today = timeutil::ParseDate(storedValue("SELECT CURRENT_DATE::text"));
    ASSERT_TRUE(today.ok());
    today_ = *today;
  }

  ZonedTime day(int offset) const {
    return ZonedTime::FromUnix(today_.UnixSeconds() + offset * 86400LL);
  }

  // The bounds are: none, the last 30 days, a single day, a range whose end lies before its start,
  // only an end, and only a start that lies after today.
  Scope scopeOf(const std::vector<std::int64_t>& users, std::vector<std::int64_t> counters) {
    counters.push_back(999999);  // never existed
    return Scope{users,
                 counters,
                 {{std::nullopt, std::nullopt},
                  {day(-30), day(0)},
                  {day(-8), day(-8)},
                  {day(-3), day(-10)},
                  {std::nullopt, day(-100)},
                  {day(1), std::nullopt}}};
  }

  // counter_totals_drift() gives a row for each place where the kept totals differ from the
  // entries, so "0" means that they agree.
  std::string drift() { return storedValue("SELECT count(*) FROM counter_totals_drift()"); }

  // The stored entries and totals in one text, to show that nothing changed.
  std::string snapshot() {
    // Each part is put in a fixed order, so equal contents give an equal hash. The totals may be
    // empty and are coalesced, since one NULL would make the whole text NULL; for that reason at
    // least one entry has to exist.
    return storedValue(
        "SELECT md5((SELECT string_agg(e::text, ';' ORDER BY id) FROM counter_entries e) || '|' "
        "|| (SELECT coalesce(string_agg(t::text, ';' ORDER BY counter_id), '') FROM "
        "counter_totals t) || '|' || (SELECT coalesce(string_agg(d::text, ';' ORDER BY "
        "counter_id, date), '') FROM counter_daily_totals d))");
  }

  // Reads through the repository over connections in `zone`, and with the previous statements
  // over connections in UTC: the previous statements counted by the session's date, the
  // repository by the user's own (UTC for these users), whatever the session's zone.
  void expectReadsAgree(const Scope& scope, const std::string& zone, const std::string& where) {
    // The zone is set through libpq's options as the session starts, so it holds for the
    // connections the store opens. The value contains a space and is therefore quoted.
    const auto connect = [this](const std::string& sessionZone) {
      config::Config config;
      config.DatabaseURL = fresh_->Url() + " options='-c TimeZone=" + sessionZone + "'";
      SilentLogger logger;
      return OpenStore(config, logger);
    };
    auto connection = connect(zone);
    ASSERT_TRUE(connection.ok()) << connection.error().Message();
    auto reference = connect("UTC");
    ASSERT_TRUE(reference.ok()) << reference.error().Message();
    auto repo = NewCounterRepository((*connection)->Handle());
    // Both reads run one after the other on io_ with no writes between them, so a difference comes
    // from the way of reading.
    const Reads now = readWithRepository(*repo, io_, scope);
    const Reads before = readWithPreviousStatements(*(*reference)->Handle(), io_, scope);
    expectSameReads(now, before, where + " in " + zone);
  }

  // A user's counter with one entry of today and one of yesterday.
  entities::Counter counterWithEntries(const std::string& user, std::int64_t today,
                                       std::int64_t yesterday) {
    // The entries are written with plain SQL and not through the repository. Both dates come from
    // one statement, so they refer to the same CURRENT_DATE.
    const auto counter = newCounter(newUser(user).ID, "c");
    const std::string id = std::to_string(counter.ID);
    EXPECT_TRUE(pgtest::Exec(fresh_->Url(),
                             "INSERT INTO counter_entries (counter_id, value, "
                             "date) VALUES (" +
                                 id + ", " + std::to_string(today) + ", CURRENT_DATE), (" + id +
                                 ", " + std::to_string(yesterday) + ", CURRENT_DATE - 1)")
                    .ok());
    return counter;
  }

  struct EntryOfUser {
    std::int64_t entryID = 0, counterID = 0, userID = 0;
  };
  // One of the first 50 entries, with its counter and owner; zeros when there is none.
  EntryOfUser someEntry(History& history) {
    // The inner join leaves out entries without a counter, so the three numbers are all present in
    // a row that is found.
    const std::string entry = storedValue(
        "SELECT concat_ws(' ', e.id, e.counter_id, c.user_id) FROM counter_entries e JOIN "
        "counters c ON c.id = e.counter_id ORDER BY e.id OFFSET " +
        std::to_string(history.Pick(50)) + " LIMIT 1");
    EntryOfUser found;
    // All three numbers must be read; a text that gives fewer counts as no entry, and callers
    // assert that entryID is above zero.
    if (std::sscanf(entry.c_str(), "%ld %ld %ld", &found.entryID, &found.counterID,
                    &found.userID) != 3) {
      return {};
    }
    return found;
  }

  std::function<base::Result<void>(std::string)> executor() {
    // Holds its own copy of the URL, so the function does not depend on the fixture.
    return [url = fresh_->Url()](const std::string& sql) { return pgtest::Exec(url, sql); };
  }

  ZonedTime today_;
};

// In POSIX zone texts such as "XXX+167" a positive sign means west of UTC. 167 hours are 6 days
// and 23 hours, so the session's date can be up to seven days away from the UTC date.
const char* const kZones[] = {"UTC", "Pacific/Kiritimati", "America/Los_Angeles", "XXX+167",
                              "XXX-167"};

// Applies random writes by direct SQL and through the repository in four rounds. After each round
// the kept totals must match the entries, and the repository's reads must match the previous
// statements.
TEST_F(RunningTotalsTest, RandomHistoriesReadAsTheEntriesThemselves) {
  for (unsigned seed : {1u, 2u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Each seed starts from an empty database.
    ASSERT_TRUE(pgtest::Exec(fresh_->Url(),
                             "TRUNCATE users, counters, counter_entries RESTART IDENTITY CASCADE")
                    .ok());
    History history(seed, today_, executor());
    // counters keeps every ID ever made, while live loses those that are deleted. Writes pick from
    // live; reads ask about counters, so deleted ones are covered too.
    std::vector<std::int64_t> users, counters, live;
    for (int u = 0; u < 3; ++u) {
      users.push_back(newUser("user" + std::to_string(u)).ID);
      for (int c = 0; c < 6; ++c) {
        const auto counter = newCounter(users.back(), c % 2 ? "a counter" : "tally", "d");
        counters.push_back(counter.ID);
        live.push_back(counter.ID);
      }
    }
    for (int round = 0; round < 4; ++round) {
      const std::string where = "round " + std::to_string(round);
      history.InsertEntries(live, 150);
      for (int i = 0; i < 10; ++i) {
        entities::CounterEntry entry;
        entry.CounterID = live[history.Pick(static_cast<int>(live.size()))];
        entry.Value = history.Value();
        entry.Date = day(history.Offset());
        auto added = Run(counters_->AddEntry(CallContext(), 0, entry.Date, entry));
        EXPECT_TRUE(added.ok()) << added.error().Message();
      }
      history.DeleteSome(12);
      for (int i = 0; i < 3; ++i) {
        // The undo route: one entry through the repository.
        const auto [entryID, counterID, userID] = someEntry(history);
        ASSERT_GT(entryID, 0);
        auto deleted = Run(counters_->DeleteEntry(CallContext(), counterID, entryID, userID));
        EXPECT_TRUE(deleted.ok()) << deleted.error().Message();
      }
      history.UpdateSome(live);
      for (int i = 0; i < 4; ++i) {
        // The edit route: a new amount, and every other time a new day, through the repository.
        const auto [entryID, counterID, userID] = someEntry(history);
        ASSERT_GT(entryID, 0);
        std::optional<ZonedTime> newDay;
        if (i % 2) newDay = day(history.Offset());
        auto changed = Run(counters_->UpdateEntry(CallContext(), counterID, entryID, userID,
                                                  history.Value(), newDay));
        EXPECT_TRUE(changed.ok()) << changed.error().Message();
      }
      {
        // The import route: a history at once, and one whose bad value takes the rest with it.
        std::vector<std::pair<std::int64_t, ZonedTime>> rows;
        for (int i = 0; i < 200; ++i)
          rows.emplace_back(history.Value(), day(history.Offset()));
        const std::int64_t into = live[history.Pick(static_cast<int>(live.size()))];
        auto imported = Run(counters_->ImportEntries(CallContext(), into, rows));
        ASSERT_TRUE(imported.ok()) << imported.error().Message();
        EXPECT_EQ(*imported, 200);
        const std::string before = storedValue("SELECT count(*) FROM counter_entries");
        // Above 2147483647, the largest value of the INTEGER column. The 150 rows before this one
        // are valid, so the unchanged count shows that they were not kept either.
        rows[150].first = 3'000'000'000;
        EXPECT_FALSE(Run(counters_->ImportEntries(CallContext(), into, rows)).ok());
        EXPECT_EQ(storedValue("SELECT count(*) FROM counter_entries"), before) << "all or nothing";
      }
      if (round > 0) {
        // A counter goes, and its entries with it.
        const std::size_t gone =
            static_cast<std::size_t>(history.Pick(static_cast<int>(live.size())));
        // Delete asks for the counter's user as well, so the owner is looked up before the call.
        auto owner =
            storedValue("SELECT user_id FROM counters WHERE id = " + std::to_string(live[gone]));
        ASSERT_TRUE(Run(counters_->Delete(CallContext(), live[gone], std::stoll(owner))).ok());
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(gone));
      }
      EXPECT_EQ(drift(), "0") << where;
      // One zone per round and all of them at the end.
      const Scope scope = scopeOf(users, counters);
      const std::size_t zones = std::size(kZones);
      for (std::size_t z = 0; z < zones; ++z) {
        // In rounds 0 to 2, seed 1 uses zones 1, 2 and 3 and seed 2 uses zones 2, 3 and 4. Round 3
        // goes through all five, UTC included.
        if (round == 3 || z == (seed + static_cast<unsigned>(round)) % zones) {
          expectReadsAgree(scope, kZones[z], where);
        }
      }
    }
  }
}

// Writes that bypass the repository must keep the totals right as well. Each kind of statement is
// followed by a drift check and a full comparison of reads.
TEST_F(RunningTotalsTest, WritesAroundTheServiceKeepTheTotalsRight) {
  const auto user = newUser("writer");
  const auto a = newCounter(user.ID, "a");
  const auto b = newCounter(user.ID, "b");
  const auto other = newUser("other");
  const auto theirs = newCounter(other.ID, "c");
  const std::string ids = std::to_string(a.ID) + ", " + std::to_string(b.ID);
  // Spreads 600 entries over the given counters, values -4 to 4 and the last 45 days. With two
  // counters, g = 3 goes to element 1 + 3 % 2 = 2 with value 3 - 4 = -1, three days ago.
  const auto fill = [](const std::string& counters) {
    return "INSERT INTO counter_entries (counter_id, value, date) SELECT (ARRAY[" + counters +
           "])[1 + g % cardinality(ARRAY[" + counters +
           "])], g % 9 - 4, CURRENT_DATE - (g % 45) FROM generate_series(1, 600) g";
  };
  struct Case {
    const char* name;
    std::string sql;
  };
  // The cases run in this order on the same database, each on what the one before left, so moving
  // one changes what the later ones act on. The copy has the server run printf; its middle row
  // starts with \N, which COPY reads as NULL, so that entry has no counter.
  const std::vector<Case> cases = {
      {"a multi-row insert", fill(ids + ", " + std::to_string(theirs.ID))},
      {"a copy, as a restore loads rows",
       "COPY counter_entries (counter_id, value, date) FROM PROGRAM 'printf \"" +
           std::to_string(a.ID) + "\\t5\\t2024-02-29\\n\\\\N\\t3\\t2024-03-01\\n" +
           std::to_string(b.ID) + "\\t-2\\t2023-12-31\\n\"'"},
      {"deletes of a day", "DELETE FROM counter_entries WHERE date = CURRENT_DATE - 3"},
      {"an entry deleted by id, as the undo route does",
       "DELETE FROM counter_entries WHERE id = (SELECT max(id) FROM counter_entries WHERE "
       "counter_id = " +
           std::to_string(a.ID) + ")"},
      {"entries moved to another counter and day",
       "UPDATE counter_entries SET counter_id = " + std::to_string(b.ID) +
           ", date = date - 1 WHERE id % 5 = 0"},
      {"entries cancelled out", "UPDATE counter_entries SET value = 0 WHERE id % 4 = 1"},
      {"a transaction of several statements",
       "BEGIN; DELETE FROM counter_entries WHERE id % 3 = 0; INSERT INTO counter_entries "
       "(counter_id, value, date) VALUES (" +
           std::to_string(a.ID) + ", 7, CURRENT_DATE); COMMIT"},
      {"a rolled-back transaction",
       "BEGIN; DELETE FROM counter_entries; UPDATE counters SET name = 'x'; ROLLBACK"},
      {"a deleted user's counters", "DELETE FROM users WHERE id = " + std::to_string(other.ID)},
      {"the entries table truncated", "TRUNCATE counter_entries"},
      {"an insert after truncation", fill(ids)},
      {"users truncated with everything that refers to them", "TRUNCATE users CASCADE"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(pgtest::Exec(fresh_->Url(), c.sql).ok()) << c.name;
    EXPECT_EQ(drift(), "0") << c.name;
    // The deleted user and the deleted counter stay in the scope, so the reads must also agree
    // that they are gone.
    expectReadsAgree(scopeOf({user.ID, other.ID}, {a.ID, b.ID, theirs.ID}), "UTC", c.name);
  }
  // The two counts are joined as text, so "00" means that both tables are empty. TRUNCATE does not
  // run DELETE triggers, which makes it a separate way for totals to be left behind.
  EXPECT_EQ(
      storedValue("SELECT count(*) FROM counter_totals") + storedValue("SELECT count(*) FROM "
                                                                       "counter_daily_totals"),
      "00");
}

TEST_F(RunningTotalsTest, ConcurrentWritesOfTheSameCountersAndDaysAddUp) {
  // Few entries on two counters and two days, so that rows are created, emptied and removed
  // while other sessions add to them.
  const auto user = newUser("busy");
  const std::string ids[] = {std::to_string(newCounter(user.ID, "a").ID),
                             std::to_string(newCounter(user.ID, "b").ID)};
  constexpr int kSessions = 6;
  // Holds the threads until all six have started, so that their statements overlap.
  std::latch ready(kSessions);
  std::vector<std::thread> sessions;
  // One slot for each session. A thread writes only its own, so no lock is needed, and the slots
  // are read after the joins.
  std::vector<int> failures(kSessions, 0);
  for (int s = 0; s < kSessions; ++s) {
    sessions.emplace_back([&, s] {
      std::mt19937 rng(static_cast<unsigned>(s));
      ready.arrive_and_wait();
      for (int i = 0; i < 60; ++i) {
        const std::string& id = ids[rng() % 2];
        // About one statement in three deletes the counter's oldest entry. When another session
        // has just removed it, or there is none, the statement deletes nothing and still succeeds.
        // A deadlock between sessions would be an error and count as a failure.
        const std::string sql =
            rng() % 3 == 0 ? "DELETE FROM counter_entries WHERE id = (SELECT min(id) FROM "
                             "counter_entries WHERE counter_id = " +
                                 id + ")"
                           : "INSERT INTO counter_entries (counter_id, value, date) VALUES (" + id +
                                 ", " + std::to_string(static_cast<int>(rng() % 7) - 3) +
                                 ", CURRENT_DATE - " + std::to_string(rng() % 2) + ")";
        if (!pgtest::Exec(fresh_->Url(), sql).ok()) ++failures[static_cast<std::size_t>(s)];
      }
    });
  }
  for (auto& session : sessions)
    session.join();
  EXPECT_EQ(failures, std::vector<int>(kSessions, 0));
  EXPECT_EQ(drift(), "0");
  expectReadsAgree(scopeOf({user.ID}, {std::stoll(ids[0]), std::stoll(ids[1])}), "UTC",
                   "after concurrent writes");
}

TEST_F(RunningTotalsTest, AFailedStatementLeavesEntriesAndTotalsAsTheyWere) {
  // Today's value is the 32-bit maximum, so doubling it below must overflow.
  const auto counter = counterWithEntries("failing", 2147483647, -5);
  const std::string id = std::to_string(counter.ID);
  const std::string before = snapshot();
  // Each of these fails after part of its work could have been done. In the last two the division
  // by zero aborts the transaction, and the deletion or truncation before it must be undone
  // together with the totals.
  const std::vector<std::string> failing = {
      // The second row refers to no counter.
      "INSERT INTO counter_entries (counter_id, value, date) VALUES (" + id +
          ", 1, CURRENT_DATE), (" + std::to_string(counter.ID + 100) + ", 1, CURRENT_DATE)",
      "UPDATE counter_entries SET value = value * 2",  // out of the 32-bit range
      "UPDATE counter_entries SET counter_id = counter_id + 100",
      "BEGIN; DELETE FROM counter_entries; SELECT 1 / 0; COMMIT",
      "BEGIN; TRUNCATE counter_entries; SELECT 1 / 0; COMMIT",
  };
  for (const auto& sql : failing) {
    EXPECT_FALSE(pgtest::Exec(fresh_->Url(), sql).ok()) << sql;
    EXPECT_EQ(snapshot(), before) << sql;
  }
  entities::CounterEntry tooBig;
  tooBig.CounterID = counter.ID;
  tooBig.Value = 3'000'000'000;
  tooBig.Date = day(0);
  // The same rule through the repository: a value too large for the column must change neither
  // entries nor totals.
  EXPECT_FALSE(Run(counters_->AddEntry(CallContext(), 0, tooBig.Date, tooBig)).ok());
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(drift(), "0");
}

TEST_F(RunningTotalsTest, TheDriftCheckFindsEveryKindOfDifference) {
  // The two entries make an all-time total of 5 from 2 entries, with 4 from 1 entry today; the
  // expected texts below start from these numbers.
  counterWithEntries("checked", 4, 1);
  ASSERT_EQ(drift(), "0");
  struct Case {
    const char* name;
    const char* tamper;
    const char* found;  // kept_total/kept_count/entries_total/entries_count of the rows found
  };
  // "-" stands for a side that has no row. "6/2/5/2" means that a total of 6 from 2 entries is
  // kept, while the entries give 5 from 2.
  const Case cases[] = {
      {"a wrong all-time total", "UPDATE counter_totals SET total_value = 6", "6/2/5/2"},
      {"a wrong daily count",
       "UPDATE counter_daily_totals SET entry_count = 3 WHERE date = "
       "CURRENT_DATE",
       "4/3/4/1"},
      {"a missing day", "DELETE FROM counter_daily_totals WHERE date = CURRENT_DATE", "-/-/4/1"},
      {"a day without entries",
       "INSERT INTO counter_daily_totals SELECT counter_id, date - 9, 0, 0 FROM "
       "counter_daily_totals WHERE date = CURRENT_DATE",
       "0/0/-/-"},
      {"a missing counter row", "DELETE FROM counter_totals", "-/-/5/2"},
  };
  for (const auto& c : cases) {
    // The tampering and the check share one open transaction, so the check sees the change
    // although it is never committed.
    EXPECT_EQ(storedValue(std::string("BEGIN; ") + c.tamper +
                          "; SELECT string_agg(concat_ws('/', coalesce(kept_total::text, '-'), "
                          "coalesce(kept_count::text, '-'), coalesce(entries_total::text, '-'), "
                          "coalesce(entries_count::text, '-')), ',') FROM counter_totals_drift()"),
              c.found)
        << c.name;
  }
  // Each tampering is rolled back when its connection closes.
  EXPECT_EQ(drift(), "0");
}

// A database made by the previous schema, with a random history in it.
class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (pgtest::AdminUrl().empty()) GTEST_SKIP() << "QUORREL_TEST_DATABASE_URL is not set";
    fresh_ = std::make_unique<pgtest::FreshDatabase>(pgtest::AdminUrl());
    // The statements run in the order of the array, since a table must exist before another refers
    // to it or an index is made on it.
    for (const char* statement : kPreviousSchema) {
      ASSERT_TRUE(pgtest::Exec(fresh_->Url(), statement).ok()) << statement;
    }
    auto today = timeutil::ParseDate(value("SELECT CURRENT_DATE::text"));
    ASSERT_TRUE(today.ok());
    History history(7, *today,
                    [this](const std::string& sql) { return pgtest::Exec(fresh_->Url(), sql); });
    std::string counters;
    // In a new database the serial IDs start at 1, so the users are 1 and 2, the first owning
    // counters 1 to 5 and the second 6 to 10. The lists of IDs below rely on this.
    for (int u = 1; u <= 2; ++u) {
      history.Exec("INSERT INTO users (username, email, password) VALUES ('u" + std::to_string(u) +
                   "', 'u" + std::to_string(u) + "@x', 'p')");
      for (int c = 0; c < 5; ++c) {
        history.Exec("INSERT INTO counters (user_id, name, description) VALUES (" +
                     std::to_string(u) + ", 'c" + std::to_string(c) + "', '')");
      }
    }
    for (int id = 1; id <= 10; ++id)
      counterIDs_.push_back(id);
    history.InsertEntries({1, 2, 3, 4, 5, 6, 7, 8, 9}, 400);  // counter 10 has none
    history.DeleteSome(5);
    // Entries move only to counters 1 to 3, so counter 10 stays without entries for the migration
    // and the reads.
    history.UpdateSome({1, 2, 3});
    // Enough entries that a migration takes long enough for starts to overlap.
    history.Exec(
        "INSERT INTO counter_entries (counter_id, value, date) SELECT 1 + g % 9, g % 7 "
        "- 3, CURRENT_DATE - g % 1000 FROM generate_series(1, 40000) g");
  }

  std::string value(const std::string& sql) {
    auto value = pgtest::QueryValue(fresh_->Url(), sql);
    EXPECT_TRUE(value.ok()) << value.error().Message();
    return value.ok() ? *value : "<error>";
  }

  // User 3 does not exist. The start in the year 2000 lies before every entry, so that bound must
  // give the same entries as none.
  Scope theScope() const {
    const ZonedTime far = ZonedTime::FromCivil({2000, 1, 1});
    return Scope{{1, 2, 3}, counterIDs_, {{std::nullopt, std::nullopt}, {far, std::nullopt}}};
  }

  // Must be called before start(), so that the reference is read while the database still has the
  // previous schema. It uses a plain database object, because opening a store would migrate.
  Reads previousReads() {
    pg::Database db(pg::Database::Options{fresh_->Url(), 1});
    Reads reads = readWithPreviousStatements(db, io_, theScope());
    db.Close();
    io_.run_for(std::chrono::milliseconds(50));
    return reads;
  }

  // Opens a store the way an instance does at its start, which brings the schema up to date. The
  // tests call it repeatedly to stand for restarts and for several instances.
  base::Result<std::shared_ptr<Store>> start() {
    config::Config config;
    config.DatabaseURL = fresh_->Url();
    SilentLogger logger;
    return OpenStore(config, logger);
  }

  boost::asio::io_context io_;
  std::unique_ptr<pgtest::FreshDatabase> fresh_;
  std::vector<std::int64_t> counterIDs_;
};

TEST_F(MigrationTest, FillsTheTotalsOnceAndReadsStayTheSame) {
  const Reads before = previousReads();
  auto connection = start();
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  EXPECT_EQ(value("SELECT count(*) FROM counter_totals_drift()"), "0");
  // The former separate indexes on counter and on date must be gone, leaving the primary key and
  // one index over both.
  EXPECT_EQ(value("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE "
                  "tablename = 'counter_entries'"),
            "counter_entries_pkey,idx_counter_entries_counter_date");
  auto repo = NewCounterRepository((*connection)->Handle());
  expectSameReads(readWithRepository(*repo, io_, theScope()), before, "after the migration");

  // A migrated database is left as it is: a later start does not fill the totals again.
  ASSERT_TRUE(pgtest::Exec(fresh_->Url(), "UPDATE counter_totals SET total_value = 0").ok());
  ASSERT_TRUE(start().ok());
  // The totals were set to zero just before the second start. Drift that is still there shows that
  // this start did not fill them again.
  EXPECT_NE(value("SELECT count(*) FROM counter_totals_drift()"), "0");
  // One row for each migration after two starts, so none was recorded twice.
  EXPECT_EQ(value("SELECT count(*) FROM schema_migrations"),
            std::to_string(SchemaMigrationCount()));
  // The operator's repair.
  ASSERT_TRUE(pgtest::Exec(fresh_->Url(), "SELECT counter_totals_rebuild()").ok());
  EXPECT_EQ(value("SELECT count(*) FROM counter_totals_drift()"), "0");
}

TEST_F(MigrationTest, InstancesStartingTogetherMigrateOnce) {
  const Reads before = previousReads();
  constexpr int kInstances = 4;
  // Lets the four starts begin together, so that they compete for the same migration.
  std::latch ready(kInstances);
  std::vector<std::string> failures(kInstances);
  std::vector<std::thread> starts;
  for (int i = 0; i < kInstances; ++i) {
    starts.emplace_back([&, i] {
      ready.arrive_and_wait();
      auto connection = start();
      // Each thread writes only its own text; an empty one after the joins means that its start
      // succeeded.
      if (!connection) failures[static_cast<std::size_t>(i)] = connection.error().Message();
    });
  }
  for (auto& start : starts)
    start.join();
  for (const auto& failure : failures)
    EXPECT_EQ(failure, "");
  EXPECT_EQ(value("SELECT count(*) FROM schema_migrations"),
            std::to_string(SchemaMigrationCount()));
  EXPECT_EQ(value("SELECT count(*) FROM counter_totals_drift()"), "0");
  // A further start on the migrated database, whose repository must read what the previous
  // statements read before any migration.
  auto connection = start();
  ASSERT_TRUE(connection.ok());
  auto repo = NewCounterRepository((*connection)->Handle());
  expectSameReads(readWithRepository(*repo, io_, theScope()), before, "after the starts");
}

}  // namespace
}  // namespace quorrel::postgres
