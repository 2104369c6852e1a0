#include "internal/infrastructure/database/postgres/counter_repository.hpp"

#include "internal/domain/entities/errors.hpp"
#include "internal/infrastructure/database/postgres/counter_rows.hpp"
#include "internal/infrastructure/database/postgres/row_reader.hpp"
#include "internal/infrastructure/database/postgres/sql_time.hpp"
#include "internal/infrastructure/database/postgres/store_error.hpp"

namespace quorrel::postgres {

namespace asio = boost::asio;
using base::Result;

namespace {

// The counter's columns followed by its aggregates over all, today's, the last eight days' and
// this month's entries, "today" being the calendar day in the zone of the user whose id is the
// parameter `userParam`. They come from the running totals (schema.cpp): the all-time row, and
// the daily rows from the earlier of the two windows' first days on (at most 31 rows before
// today's). The user's today is worked out once per statement.
std::string selectWithStats(std::string_view userParam) {
  // Two materialized steps: a single one would be flattened, and the user's today worked out
  // once for each of the three days taken from it.
  return "WITH u AS MATERIALIZED (SELECT " + UserTodaySql(userParam) +
         " AS today), "
         "z AS MATERIALIZED (SELECT today, today - 7 AS week_start, "
         "DATE_TRUNC('month', today::timestamp)::date AS month_start FROM u) "
         "SELECT " +
         CounterWithStatsColumns().Select("c.") +
         " FROM counters c CROSS JOIN z LEFT JOIN counter_totals t ON t.counter_id = c.id "
         "LEFT JOIN LATERAL (SELECT "
         "SUM(CASE WHEN d.date = z.today THEN d.total_value ELSE 0 END)::bigint as today_value, "
         "SUM(CASE WHEN d.date >= z.week_start THEN d.total_value ELSE 0 END)::bigint as "
         "week_value, "
         "SUM(CASE WHEN d.date >= z.month_start THEN d.total_value ELSE 0 END)::bigint as "
         "month_value "
         "FROM counter_daily_totals d WHERE d.counter_id = c.id "
         "AND d.date >= LEAST(z.week_start, z.month_start)) w ON true";
}

// An increment's writes lock its counter's rows (the running totals, the counter's own row) and
// name the counter, so that concurrent increments of one counter wait in the process one after
// another rather than each on the server, holding a connection (see pg::Database::Query). Only
// the owner's increments and imports get this far (the service checks ownership first), so nobody
// else's requests can queue on an owner's key; the other writes, which any user may aim at any id,
// are not keyed.
std::string counterRows(std::int64_t counterID) {
  return "counter " + std::to_string(counterID);
}

// The UTC calendar date as a DATE parameter. Sending the wall clock at the value's own offset
// would store the previous day for a day given at a negative offset.
std::string utcDateText(const entities::ZonedTime& time) {
  std::string text = time.UTC().SqlText();
  return text.substr(0, text.find(' '));
}

}  // namespace

asio::awaitable<Result<void>> CounterRepository::Create(base::CallContext context,
                                                        entities::Counter& counter) {
  pg::Params params{pg::Param(counter.UserID), pg::Param(counter.Name),
                    pg::Param(counter.Description)};
  static const std::string sql = std::string(
                                     "INSERT INTO counters (user_id, name, description, "
                                     "created_at, updated_at) VALUES ($1, $2, $3, ") +
                                 kNowUtc + ", " + kNowUtc +
                                 ") RETURNING id, created_at, updated_at";
  auto rows = co_await db_->Query(context, sql, std::move(params));
  if (!rows) co_return TextRefusal(rows.error());
  if (rows->Count() == 0) co_return base::Error::New("the insert returned no row");
  co_return RowReader(*rows, 0)
      .Int(counter.ID)
      .Time(counter.CreatedAt)
      .Time(counter.UpdatedAt)
      .Done();
}

asio::awaitable<Result<entities::CounterWithStats>> CounterRepository::FindByID(
    base::CallContext context, std::int64_t counterID, std::int64_t userID) {
  pg::Params params{pg::Param(counterID), pg::Param(userID)};
  static const std::string sql = selectWithStats("$2") + " WHERE c.id = $1 AND c.user_id = $2";
  auto rows = co_await db_->Query(context, sql, std::move(params));
  if (!rows) co_return rows.error();
  if (rows->Count() == 0) co_return entities::ErrCounterNotFound;
  co_return ReadCounterWithStats(*rows, 0);
}

asio::awaitable<Result<entities::CounterWithStatsList>> CounterRepository::FindByUserID(
    base::CallContext context, std::int64_t userID, std::string search) {
  static const std::string select = selectWithStats("$1") + " WHERE c.user_id = $1";
  std::string sql = select;
  pg::Params params{pg::Param(userID)};
  if (!search.empty()) {
    // Wildcards in the search text keep their meaning.
    sql += " AND (c.name ILIKE $2 OR c.description ILIKE $2)";
    params.emplace_back("%" + search + "%");
  }
  sql += " ORDER BY c.updated_at DESC";
  auto rows = co_await db_->Query(context, std::move(sql), std::move(params));
  if (!rows) co_return TextRefusal(rows.error());
  co_return ReadCounterWithStatsList(*rows);
}

asio::awaitable<Result<void>> CounterRepository::Update(base::CallContext context,
                                                        entities::Counter& counter) {
  pg::Params params{pg::Param(counter.Name), pg::Param(counter.Description), pg::Param(counter.ID),
                    pg::Param(counter.UserID)};
  static const std::string sql =
      std::string("UPDATE counters SET name = $1, description = $2, updated_at = ") + kNowUtc +
      " WHERE id = $3 AND user_id = $4 RETURNING created_at, updated_at";
  auto rows = co_await db_->Query(context, sql, std::move(params));
  if (!rows) co_return TextRefusal(rows.error());
  if (rows->Count() == 0) co_return entities::ErrCounterNotFound;
  // The stored creation time comes back in the same statement, so an update's answer shows it.
  co_return RowReader(*rows, 0).Time(counter.CreatedAt).Time(counter.UpdatedAt).Done();
}

asio::awaitable<Result<void>> CounterRepository::Delete(base::CallContext context,
                                                        std::int64_t counterID,
                                                        std::int64_t userID) {
  pg::Params params{pg::Param(counterID), pg::Param(userID)};
  auto rows = co_await db_->Query(context, "DELETE FROM counters WHERE id = $1 AND user_id = $2",
                                  std::move(params));
  if (!rows) co_return rows.error();
  if (rows->AffectedRows() == 0) co_return entities::ErrCounterNotFound;
  co_return Result<void>();
}

asio::awaitable<Result<void>> CounterRepository::DeleteEntry(base::CallContext context,
                                                             std::int64_t counterID,
                                                             std::int64_t entryID,
                                                             std::int64_t userID) {
  // Ownership and deletion in one statement, so that the two answers belong to the same moment.
  pg::Params params{pg::Param(counterID), pg::Param(entryID), pg::Param(userID)};
  auto rows = co_await db_->Query(
      context,
      "WITH owned AS (SELECT id FROM counters WHERE id = $1 AND user_id = $3), "
      "removed AS (DELETE FROM counter_entries WHERE id = $2 AND counter_id IN (SELECT id FROM "
      "owned) RETURNING id) "
      "SELECT EXISTS(SELECT 1 FROM owned), EXISTS(SELECT 1 FROM removed)",
      std::move(params));
  if (!rows) co_return rows.error();
  if (rows->Count() == 0) co_return base::Error::New("the delete returned no row");
  auto owned = rows->Bool(0, 0);
  if (!owned) co_return owned.error();
  if (!*owned) co_return entities::ErrCounterNotFound;
  auto removed = rows->Bool(0, 1);
  if (!removed) co_return removed.error();
  if (!*removed) co_return entities::ErrCounterEntryNotFound;
  co_return Result<void>();
}

asio::awaitable<Result<bool>> CounterRepository::Exists(base::CallContext context,
                                                        std::int64_t counterID,
                                                        std::int64_t userID) {
  pg::Params params{pg::Param(counterID), pg::Param(userID)};
  auto rows = co_await db_->Query(
      context, "SELECT EXISTS(SELECT 1 FROM counters WHERE id = $1 AND user_id = $2)",
      std::move(params), pg::Access::Read);
  if (!rows) co_return rows.error();
  co_return rows->Bool(0, 0);
}

namespace {

// The entry's parameters: counter, value, user (whose today dates an entry without a day), day.
pg::Params entryParams(std::int64_t userID, const std::optional<entities::ZonedTime>& day,
                       const entities::CounterEntry& entry) {
  return pg::Params{pg::Param(entry.CounterID), pg::Param(entry.Value), pg::Param(userID),
                    day ? pg::Param(utcDateText(*day)) : pg::Param::Null()};
}

// The day of an entry without one: the user's today, looked up only then.
std::string entryDaySql() {
  return "COALESCE($4::date, " + UserTodaySql("$3") + ")";
}

// Marks the counter updated.
const std::string& touchSql() {
  static const std::string sql =
      std::string("UPDATE counters SET updated_at = ") + kNowUtc + " WHERE id = $1";
  return sql;
}

Result<bool> readStoredEntry(const pg::Rows& rows, entities::CounterEntry& entry) {
  if (rows.Count() == 0) return false;
  if (auto read = RowReader(rows, 0).Int(entry.ID).Time(entry.Date).Time(entry.CreatedAt).Done();
      !read) {
    return read.error();
  }
  return true;
}

}  // namespace

asio::awaitable<Result<void>> CounterRepository::AddEntry(base::CallContext context,
                                                          std::int64_t userID,
                                                          std::optional<entities::ZonedTime> day,
                                                          entities::CounterEntry& entry) {
  static const std::string sql =
      "INSERT INTO counter_entries (counter_id, value, date, created_at) VALUES ($1, $2, " +
      entryDaySql() + ", " + kNowUtc + ") RETURNING id, date, created_at";
  auto rows = co_await db_->Query(context, sql, entryParams(userID, day, entry),
                                  counterRows(entry.CounterID));
  if (!rows) co_return CounterGone(rows.error());
  auto stored = readStoredEntry(*rows, entry);
  if (!stored) co_return stored.error();
  if (!*stored) co_return base::Error::New("the insert returned no row");
  co_await touchCounter(context, entry.CounterID, counterRows(entry.CounterID));
  co_return Result<void>();
}

asio::awaitable<Result<bool>> CounterRepository::AddOwnedEntry(
    base::CallContext context, std::int64_t userID, std::optional<entities::ZonedTime> day,
    entities::CounterEntry& entry) {
  // The insert takes its counter from the owner's row, so a foreign or missing counter stores
  // nothing; the counter is marked updated after it, in the same order as AddEntry locks the
  // rows, and only when it is the user's. The row is locked as the foreign key's check would
  // lock it, only first: a counter being deleted meanwhile is waited for and then missing, which
  // stores nothing instead of failing the statement (and with it a unit of work).
  static const std::string sql =
      "INSERT INTO counter_entries (counter_id, value, date, created_at) SELECT id, $2::integer, " +
      entryDaySql() + ", " + kNowUtc +
      " FROM counters WHERE id = $1 AND user_id = $3 FOR KEY SHARE RETURNING id, date, "
      "created_at";
  static const std::string ownedTouchSql = touchSql() + " AND user_id = $2";
  std::vector<pg::Transaction::Step> steps;
  steps.push_back(pg::Transaction::Step{sql, entryParams(userID, day, entry)});
  steps.push_back(pg::Transaction::Step{ownedTouchSql,
                                        pg::Params{pg::Param(entry.CounterID), pg::Param(userID)}});
  auto rows = co_await db_->Query(context, std::move(steps));
  if (!rows) co_return CounterGone(rows.error());
  co_return readStoredEntry(rows->front(), entry);
}

asio::awaitable<Result<entities::CounterEntryList>> CounterRepository::GetEntries(
    base::CallContext context, std::int64_t counterID, std::int64_t userID,
    std::optional<entities::ZonedTime> startDate, std::optional<entities::ZonedTime> endDate) {
  auto exists = co_await Exists(context, counterID, userID);
  if (!exists) co_return exists.error();
  if (!*exists) co_return entities::ErrCounterNotFound;

  static const std::string select =
      "SELECT " + EntryColumns().Select() + " FROM counter_entries WHERE counter_id = $1";
  std::string sql = select;
  pg::Params params{pg::Param(counterID)};
  if (startDate) {
    params.emplace_back(startDate->SqlText());
    sql += " AND date >= $" + std::to_string(params.size());
  }
  if (endDate) {
    params.emplace_back(endDate->SqlText());
    sql += " AND date <= $" + std::to_string(params.size());
  }
  sql += " ORDER BY date DESC, created_at DESC";
  auto rows = co_await db_->Query(context, std::move(sql), std::move(params), pg::Access::Read);
  if (!rows) co_return rows.error();
  entities::CounterEntryList list;
  for (int row = 0; row < rows->Count(); ++row) {
    auto entry = ReadCounterEntry(*rows, row);
    if (!entry) co_return entry.error();
    if (!list) list.emplace().reserve(static_cast<std::size_t>(rows->Count()));
    list->push_back(std::move(*entry));
  }
  co_return list;
}

asio::awaitable<Result<entities::DailyStatList>> CounterRepository::GetDailyStats(
    base::CallContext context, std::int64_t counterID, std::int64_t userID, std::int64_t days) {
  auto exists = co_await Exists(context, counterID, userID);
  if (!exists) co_return exists.error();
  if (!*exists) co_return entities::ErrCounterNotFound;

  // Only days with entries have a row.
  pg::Params params{pg::Param(counterID), pg::Param(userID), pg::Param(days)};
  static const std::string sql =
      "SELECT date, total_value as daily_total FROM counter_daily_totals WHERE counter_id = $1 "
      "AND date >= " +
      UserTodaySql("$2") + " - $3::integer ORDER BY date DESC";
  auto rows = co_await db_->Query(context, sql, std::move(params), pg::Access::Read);
  if (!rows) co_return rows.error();
  entities::DailyStatList list;
  for (int row = 0; row < rows->Count(); ++row) {
    entities::DailyStat stat;
    auto read = RowReader(*rows, row).Time(stat.Date).Int(stat.Total).Done();
    if (!read) co_return read.error();
    if (!list) list.emplace().reserve(static_cast<std::size_t>(rows->Count()));
    list->push_back(std::move(stat));
  }
  co_return list;
}

asio::awaitable<Result<entities::ZonedTime>> CounterRepository::UserToday(base::CallContext context,
                                                                          std::int64_t userID) {
  pg::Params params{pg::Param(userID)};
  static const std::string sql = "SELECT " + UserTodaySql("$1");
  auto rows = co_await db_->Query(context, sql, std::move(params), pg::Access::Read);
  if (!rows) co_return rows.error();
  entities::ZonedTime today;
  if (auto read = RowReader(*rows, 0).Time(today).Done(); !read) co_return read.error();
  co_return today;
}

asio::awaitable<Result<entities::CounterEntry>> CounterRepository::UpdateEntry(
    base::CallContext context, std::int64_t counterID, std::int64_t entryID, std::int64_t userID,
    std::int64_t value, std::optional<entities::ZonedTime> day) {
  // Ownership and the change in one statement, so that they belong to the same moment and a
  // refusal changes nothing.
  pg::Params params{pg::Param(counterID), pg::Param(entryID), pg::Param(userID), pg::Param(value),
                    day ? pg::Param(utcDateText(*day)) : pg::Param::Null()};
  static const std::string sql =
      "WITH owned AS (SELECT id FROM counters WHERE id = $1 AND user_id = $3), "
      "changed AS (UPDATE counter_entries SET value = $4, date = COALESCE($5::date, date) "
      "WHERE id = $2 AND counter_id IN (SELECT id FROM owned) "
      "RETURNING " +
      EntryColumns().Select() + ") SELECT EXISTS(SELECT 1 FROM owned), " +
      EntryColumns().Select("c.") + " FROM (SELECT 1) one LEFT JOIN changed c ON true";
  auto rows = co_await db_->Query(context, sql, std::move(params));
  if (!rows) co_return rows.error();
  if (rows->Count() == 0) co_return base::Error::New("the update returned no row");
  auto owned = rows->Bool(0, 0);
  if (!owned) co_return owned.error();
  if (!*owned) co_return entities::ErrCounterNotFound;
  if (rows->IsNull(0, 1)) co_return entities::ErrCounterEntryNotFound;
  auto entry = ReadCounterEntry(*rows, 0, 1);
  if (!entry) co_return entry.error();
  co_await touchCounter(context, counterID, "");
  co_return entry;
}

asio::awaitable<Result<std::int64_t>> CounterRepository::ImportEntries(
    base::CallContext context, std::int64_t counterID,
    std::vector<std::pair<std::int64_t, entities::ZonedTime>> entries) {
  // Array literals of integers and ISO dates, which need no quoting.
  std::string values = "{", days = "{";
  values.reserve(entries.size() * 8);
  days.reserve(entries.size() * 11 + 2);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) {
      values += ',';
      days += ',';
    }
    values += std::to_string(entries[i].first);
    days += utcDateText(entries[i].second);
  }
  values += '}';
  days += '}';
  pg::Params params{pg::Param(counterID), pg::Param(std::move(values)), pg::Param(std::move(days))};
  // The counter's row is locked first, as the foreign key's check would lock it: a counter being
  // deleted meanwhile is waited for and then missing, which stores nothing instead of failing
  // the statement (and with it a unit of work).
  static const std::string sql =
      "WITH owner AS MATERIALIZED (SELECT id FROM counters WHERE id = $1 FOR KEY SHARE), "
      "added AS (INSERT INTO counter_entries (counter_id, value, date, created_at) "
      "SELECT o.id, u.value, u.date, " +
      std::string(kNowUtc) +
      " FROM owner o CROSS JOIN unnest($2::integer[], $3::date[]) WITH ORDINALITY AS "
      "u(value, date, n) ORDER BY u.n RETURNING 1) "
      "SELECT EXISTS(SELECT 1 FROM owner), (SELECT count(*) FROM added)";
  auto rows = co_await db_->Query(context, sql, std::move(params), counterRows(counterID));
  if (!rows) co_return CounterGone(rows.error());
  if (rows->Count() == 0) co_return base::Error::New("the import returned no row");
  auto owned = rows->Bool(0, 0);
  if (!owned) co_return owned.error();
  if (!*owned) co_return entities::ErrCounterNotFound;
  auto imported = rows->Int64(0, 1);
  if (!imported) co_return imported.error();
  co_await touchCounter(context, counterID, counterRows(counterID));
  co_return *imported;
}

asio::awaitable<void> CounterRepository::touchCounter(const base::CallContext& context,
                                                      std::int64_t counterID, std::string rowKey) {
  // The entries are stored either way, so the outcome is not examined.
  pg::Params params{pg::Param(counterID)};
  (void)co_await db_->Query(context, touchSql(), std::move(params), std::move(rowKey));
}

std::shared_ptr<repositories::CounterRepository> NewCounterRepository(DatabaseHandle db) {
  return std::make_shared<CounterRepository>(std::move(db));
}

}  // namespace quorrel::postgres
