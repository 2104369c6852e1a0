#include "internal/infrastructure/database/postgres/schema.hpp"

#include <span>

namespace quorrel::postgres {

namespace {

// Any fixed number serves, as long as nothing else in the database locks it.
constexpr const char* kSchemaLockKey = "7102305117";

// Every start: the tables, unless they exist.
constexpr const char* kTables[] = {
    "CREATE TABLE IF NOT EXISTS users ("
    " id SERIAL PRIMARY KEY,"
    " username VARCHAR(50) UNIQUE NOT NULL,"
    " email VARCHAR(255) UNIQUE NOT NULL,"
    " password VARCHAR(255) NOT NULL,"
    " created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,"
    " updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP"
    " )",
    "CREATE TABLE IF NOT EXISTS counters ("
    " id SERIAL PRIMARY KEY,"
    " user_id INTEGER REFERENCES users(id) ON DELETE CASCADE,"
    " name VARCHAR(100) NOT NULL,"
    " description TEXT,"
    " created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,"
    " updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP"
    " )",
    "CREATE TABLE IF NOT EXISTS counter_entries ("
    " id SERIAL PRIMARY KEY,"
    " counter_id INTEGER REFERENCES counters(id) ON DELETE CASCADE,"
    " value INTEGER NOT NULL,"
    " date DATE NOT NULL,"
    " created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP"
    " )",
    "CREATE INDEX IF NOT EXISTS idx_counters_user_id ON counters(user_id)",
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    " version INTEGER PRIMARY KEY,"
    " applied_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP"
    " )",
};

// Version 1: running totals. The totals are a function of the entries alone: a row per counter and
// per counter and day that has entries (entries without a counter are not counted), so they
// follow every write however it is made, cascades from counters and users included. Inserts are
// counted row by row (one entry at a time is the common case); deletes and updates once per
// statement, grouped, so that deleting a counter with many entries costs one pass. Totals rows
// are locked in the same order by every trigger (per counter, then per day), and rows whose
// count drops to zero are removed, so that a day without entries never appears.
constexpr const char* kRunningTotals[] = {
    // Writers wait until the totals are filled; readers go on.
    "LOCK TABLE counter_entries IN SHARE ROW EXCLUSIVE MODE",
    // Serves every read of entries by counter and dates in the order they are listed; the
    // counter_id index it makes redundant and the date index no read uses any more only slow
    // down inserts.
    "CREATE INDEX IF NOT EXISTS idx_counter_entries_counter_date ON counter_entries"
    " (counter_id, date, created_at) INCLUDE (value, id)",
    "DROP INDEX IF EXISTS idx_counter_entries_counter_id",
    "DROP INDEX IF EXISTS idx_counter_entries_date",
    // Room left in each page, so that an increment's update of a totals row stays on its page
    // and needs no new index entry (today's daily rows are the ones updated).
    "CREATE TABLE counter_totals ("
    " counter_id INTEGER PRIMARY KEY,"
    " total_value BIGINT NOT NULL,"
    " entry_count BIGINT NOT NULL"
    " ) WITH (fillfactor = 50)",
    "CREATE TABLE counter_daily_totals ("
    " counter_id INTEGER NOT NULL,"
    " date DATE NOT NULL,"
    " total_value BIGINT NOT NULL,"
    " entry_count BIGINT NOT NULL,"
    " PRIMARY KEY (counter_id, date)"
    " ) WITH (fillfactor = 70)",
    // An update in place first: the common case (a row exists) then costs no tuple lock of its
    // own, as an upsert's update would. The upsert covers a row that is not there yet or has
    // just been removed by a concurrent delete.
    "CREATE FUNCTION counter_totals_add() RETURNS trigger LANGUAGE plpgsql AS $fn$ BEGIN"
    " IF NEW.counter_id IS NULL THEN RETURN NULL; END IF;"
    " UPDATE counter_totals SET total_value = total_value + NEW.value,"
    "  entry_count = entry_count + 1 WHERE counter_id = NEW.counter_id;"
    " IF NOT FOUND THEN"
    "  INSERT INTO counter_totals AS t VALUES (NEW.counter_id, NEW.value, 1)"
    "  ON CONFLICT (counter_id) DO UPDATE"
    "  SET total_value = t.total_value + EXCLUDED.total_value, entry_count = t.entry_count + 1;"
    " END IF;"
    " UPDATE counter_daily_totals SET total_value = total_value + NEW.value,"
    "  entry_count = entry_count + 1 WHERE counter_id = NEW.counter_id AND date = NEW.date;"
    " IF NOT FOUND THEN"
    "  INSERT INTO counter_daily_totals AS t VALUES (NEW.counter_id, NEW.date, NEW.value, 1)"
    "  ON CONFLICT (counter_id, date) DO UPDATE"
    "  SET total_value = t.total_value + EXCLUDED.total_value, entry_count = t.entry_count + 1;"
    " END IF;"
    " RETURN NULL;"
    " END $fn$",
    "CREATE FUNCTION counter_totals_remove() RETURNS trigger LANGUAGE plpgsql AS $fn$ BEGIN"
    " UPDATE counter_totals t"
    "  SET total_value = t.total_value - g.total_value, entry_count = t.entry_count - g.entry_count"
    "  FROM (SELECT counter_id, SUM(value) AS total_value, COUNT(*) AS entry_count"
    "   FROM removed_entries WHERE counter_id IS NOT NULL GROUP BY counter_id) g"
    "  WHERE t.counter_id = g.counter_id;"
    " UPDATE counter_daily_totals t"
    "  SET total_value = t.total_value - g.total_value, entry_count = t.entry_count - g.entry_count"
    "  FROM (SELECT counter_id, date, SUM(value) AS total_value, COUNT(*) AS entry_count"
    "   FROM removed_entries WHERE counter_id IS NOT NULL GROUP BY counter_id, date) g"
    "  WHERE t.counter_id = g.counter_id AND t.date = g.date;"
    " DELETE FROM counter_totals WHERE entry_count = 0"
    "  AND counter_id IN (SELECT counter_id FROM removed_entries);"
    " DELETE FROM counter_daily_totals WHERE entry_count = 0"
    "  AND (counter_id, date) IN (SELECT counter_id, date FROM removed_entries);"
    " RETURN NULL;"
    " END $fn$",
    // An update is its old rows taken away and its new rows added, as one change per key (in
    // 64 bits: the negation of the smallest 32-bit value does not fit in 32).
    "CREATE FUNCTION counter_totals_replace() RETURNS trigger LANGUAGE plpgsql AS $fn$ BEGIN"
    " INSERT INTO counter_totals AS t"
    "  SELECT counter_id, SUM(value), SUM(n) FROM ("
    "   SELECT counter_id, value::bigint, 1 AS n FROM new_entries"
    "   UNION ALL SELECT counter_id, -value::bigint, -1 FROM old_entries) c"
    "  WHERE counter_id IS NOT NULL GROUP BY counter_id ORDER BY counter_id"
    "  ON CONFLICT (counter_id) DO UPDATE SET total_value = t.total_value + EXCLUDED.total_value,"
    "  entry_count = t.entry_count + EXCLUDED.entry_count;"
    " INSERT INTO counter_daily_totals AS t"
    "  SELECT counter_id, date, SUM(value), SUM(n) FROM ("
    "   SELECT counter_id, date, value::bigint, 1 AS n FROM new_entries"
    "   UNION ALL SELECT counter_id, date, -value::bigint, -1 FROM old_entries) c"
    "  WHERE counter_id IS NOT NULL GROUP BY counter_id, date ORDER BY counter_id, date"
    "  ON CONFLICT (counter_id, date) DO UPDATE SET total_value = t.total_value"
    "  + EXCLUDED.total_value, entry_count = t.entry_count + EXCLUDED.entry_count;"
    " DELETE FROM counter_totals WHERE entry_count = 0"
    "  AND counter_id IN (SELECT counter_id FROM old_entries);"
    " DELETE FROM counter_daily_totals WHERE entry_count = 0"
    "  AND (counter_id, date) IN (SELECT counter_id, date FROM old_entries);"
    " RETURN NULL;"
    " END $fn$",
    "CREATE FUNCTION counter_totals_clear() RETURNS trigger LANGUAGE plpgsql AS $fn$ BEGIN"
    " TRUNCATE counter_totals, counter_daily_totals;"
    " RETURN NULL;"
    " END $fn$",
    // Fills the totals from the entries. Also for an operator, after entries were written with
    // triggers disabled (a data-only restore with --disable-triggers).
    "CREATE FUNCTION counter_totals_rebuild() RETURNS void LANGUAGE plpgsql AS $fn$ BEGIN"
    " LOCK TABLE counter_entries IN SHARE ROW EXCLUSIVE MODE;"
    " TRUNCATE counter_totals, counter_daily_totals;"
    " INSERT INTO counter_daily_totals"
    "  SELECT counter_id, date, SUM(value), COUNT(*) FROM counter_entries"
    "  WHERE counter_id IS NOT NULL GROUP BY counter_id, date;"
    " INSERT INTO counter_totals"
    "  SELECT counter_id, SUM(total_value), SUM(entry_count) FROM counter_daily_totals"
    "  GROUP BY counter_id;"
    " END $fn$",
    // Every kept row that differs from the entries, and every missing one; empty when the totals
    // are right. `date` is NULL for a counter's all-time row.
    "CREATE FUNCTION counter_totals_drift() RETURNS TABLE (counter_id INTEGER, date DATE,"
    " kept_total BIGINT, kept_count BIGINT, entries_total BIGINT, entries_count BIGINT)"
    " LANGUAGE sql STABLE AS $fn$"
    " WITH daily AS (SELECT e.counter_id, e.date, SUM(e.value)::bigint AS total_value,"
    "  COUNT(*) AS entry_count FROM counter_entries e WHERE e.counter_id IS NOT NULL"
    "  GROUP BY e.counter_id, e.date),"
    " overall AS (SELECT d.counter_id, SUM(d.total_value)::bigint AS total_value,"
    "  SUM(d.entry_count)::bigint AS entry_count FROM daily d GROUP BY d.counter_id)"
    " SELECT COALESCE(k.counter_id, d.counter_id), COALESCE(k.date, d.date), k.total_value,"
    "  k.entry_count, d.total_value, d.entry_count"
    "  FROM counter_daily_totals k FULL JOIN daily d"
    "  ON k.counter_id = d.counter_id AND k.date = d.date"
    "  WHERE k.total_value IS DISTINCT FROM d.total_value"
    "  OR k.entry_count IS DISTINCT FROM d.entry_count"
    " UNION ALL"
    " SELECT COALESCE(k.counter_id, o.counter_id), NULL, k.total_value, k.entry_count,"
    "  o.total_value, o.entry_count"
    "  FROM counter_totals k FULL JOIN overall o ON k.counter_id = o.counter_id"
    "  WHERE k.total_value IS DISTINCT FROM o.total_value"
    "  OR k.entry_count IS DISTINCT FROM o.entry_count"
    " $fn$",
    "CREATE TRIGGER counter_totals_insert AFTER INSERT ON counter_entries"
    " FOR EACH ROW EXECUTE FUNCTION counter_totals_add()",
    "CREATE TRIGGER counter_totals_delete AFTER DELETE ON counter_entries"
    " REFERENCING OLD TABLE AS removed_entries"
    " FOR EACH STATEMENT EXECUTE FUNCTION counter_totals_remove()",
    "CREATE TRIGGER counter_totals_update AFTER UPDATE ON counter_entries"
    " REFERENCING OLD TABLE AS old_entries NEW TABLE AS new_entries"
    " FOR EACH STATEMENT EXECUTE FUNCTION counter_totals_replace()",
    "CREATE TRIGGER counter_totals_truncate AFTER TRUNCATE ON counter_entries"
    " FOR EACH STATEMENT EXECUTE FUNCTION counter_totals_clear()",
    "PERFORM counter_totals_rebuild()",
};

// Version 2: each user's own calendar. A user may name a time zone (NULL: UTC); the user's
// "today" is the calendar day in that zone at the statement's moment, worked out by the server
// from its own clock and zone data, so that every instance and every session agrees whatever
// its TimeZone setting.
constexpr const char* kTimeZones[] = {
    "ALTER TABLE users ADD COLUMN IF NOT EXISTS time_zone TEXT",
    // The calendar day at instant `at` in `zone`. A zone the server no longer knows (its zone
    // data changed after the name was stored) counts as UTC, with a warning to the client that
    // names the zone in its detail, so that one bad name never breaks its user's reads.
    "CREATE FUNCTION local_date_in(zone TEXT, at TIMESTAMPTZ) RETURNS DATE"
    " LANGUAGE plpgsql STABLE AS $fn$ BEGIN"
    " IF zone IS NULL THEN RETURN (at AT TIME ZONE 'UTC')::date; END IF;"
    " RETURN (at AT TIME ZONE zone)::date;"
    " EXCEPTION WHEN invalid_parameter_value THEN"
    "  RAISE WARNING USING MESSAGE = 'unknown time zone counted as UTC', DETAIL = zone,"
    "  ERRCODE = '01Q01';"
    "  RETURN (at AT TIME ZONE 'UTC')::date;"
    " END $fn$",
    // Whether `zone` names a zone of the server's zone data. A name with a slash can only be a
    // zone file, which the conversion itself proves; a name without one might also be read as
    // an abbreviation ("PST") or a POSIX rule ("XYZ+3"), which are not zones, so it is looked up
    // in the list of zone names (a scan of the zone directory, which the first case avoids).
    "CREATE FUNCTION time_zone_known(zone TEXT) RETURNS BOOLEAN"
    " LANGUAGE plpgsql STABLE AS $fn$ BEGIN"
    " IF zone IS NULL OR zone = '' THEN RETURN false; END IF;"
    " IF strpos(zone, '/') = 0 THEN"
    "  RETURN EXISTS (SELECT 1 FROM pg_timezone_names n WHERE lower(n.name) = lower(zone));"
    " END IF;"
    " PERFORM now() AT TIME ZONE zone;"
    " RETURN true;"
    " EXCEPTION WHEN invalid_parameter_value THEN RETURN false;"
    " END $fn$",
};

// Version 5: inserts counted once per statement, as deletes and updates are. A bulk write (an
// import, a COPY, a restore) adds each counter's and each day's rows in one grouped pass
// instead of updating the same totals row once per entry, which made a statement of N entries of
// one counter cost O(N^2). Totals rows are locked in the same order as by the other triggers.
// Every function of the totals finds the tables whatever the caller's search path (pg_restore,
// for one, writes with an empty one): the insert trigger, which runs with every increment, by
// names qualified with the schema the tables are in (a search path set on the function would
// cost every increment a change of setting), the others by the search path of this migration.
constexpr const char* kStatementInserts[] = {
    "EXECUTE format($make$"
    "CREATE FUNCTION counter_totals_add_rows() RETURNS trigger LANGUAGE plpgsql AS $fn$ BEGIN"
    " INSERT INTO %1$I.counter_totals AS t"
    "  SELECT counter_id, SUM(value), COUNT(*) FROM added_entries"
    "  WHERE counter_id IS NOT NULL GROUP BY counter_id ORDER BY counter_id"
    "  ON CONFLICT (counter_id) DO UPDATE SET total_value = t.total_value + EXCLUDED.total_value,"
    "  entry_count = t.entry_count + EXCLUDED.entry_count;"
    " INSERT INTO %1$I.counter_daily_totals AS t"
    "  SELECT counter_id, date, SUM(value), COUNT(*) FROM added_entries"
    "  WHERE counter_id IS NOT NULL GROUP BY counter_id, date ORDER BY counter_id, date"
    "  ON CONFLICT (counter_id, date) DO UPDATE SET total_value = t.total_value"
    "  + EXCLUDED.total_value, entry_count = t.entry_count + EXCLUDED.entry_count;"
    " RETURN NULL;"
    " END $fn$$make$, current_schema())",
    "DROP TRIGGER counter_totals_insert ON counter_entries",
    "DROP FUNCTION counter_totals_add()",
    "ALTER FUNCTION counter_totals_remove() SET search_path FROM CURRENT",
    "ALTER FUNCTION counter_totals_replace() SET search_path FROM CURRENT",
    "ALTER FUNCTION counter_totals_clear() SET search_path FROM CURRENT",
    "ALTER FUNCTION counter_totals_rebuild() SET search_path FROM CURRENT",
    "ALTER FUNCTION counter_totals_drift() SET search_path FROM CURRENT",
    "CREATE TRIGGER counter_totals_insert AFTER INSERT ON counter_entries"
    " REFERENCING NEW TABLE AS added_entries"
    " FOR EACH STATEMENT EXECUTE FUNCTION counter_totals_add_rows()",
};

// Version 4: accounts and their limits.
// - users.tokens_valid_from: tokens issued (their "iat") before this Unix second are refused; set
//   when the password changes. NULL for never.
// - login_allowances: the failed-login allowance of each user name and client address, shared by
//   every instance. A row holds the moment its allowance is full again if nothing more is spent
//   (each attempt moves it one step of window / capacity on; an attempt is allowed while that
//   moment, one step on, lies no more than a window ahead). A row whose moment has passed
//   describes a full allowance, the same as no row, so such rows are removed as others come in:
//   the table holds only keys that are actually limited, and a flood of new keys can never make
//   the limit forget one that is.
constexpr const char* kAccountLimits[] = {
    "ALTER TABLE users ADD COLUMN IF NOT EXISTS tokens_valid_from BIGINT",
    "CREATE TABLE login_allowances ("
    " key TEXT PRIMARY KEY,"
    " full_at TIMESTAMPTZ NOT NULL"
    " )",
    "CREATE INDEX login_allowances_full_at ON login_allowances (full_at)",
    // Takes one attempt from every key's allowance, or from none: 0 when taken, otherwise the
    // seconds until every key has one again. Rows are locked in key order, so that two takes
    // never wait on each other in a cycle. Rows that are full again are removed by a statement
    // of their own (it waits for no lock, so it cannot join a cycle either). Only the service
    // calls these two, on its own connections and search path; no restore or trigger does.
    "CREATE FUNCTION login_allowance_take(keys TEXT[], capacities INTEGER[],"
    " window_seconds DOUBLE PRECISION) RETURNS DOUBLE PRECISION LANGUAGE plpgsql AS $fn$"
    " DECLARE"
    "  now_at TIMESTAMPTZ := clock_timestamp();"
    "  wait DOUBLE PRECISION;"
    " BEGIN"
    "  INSERT INTO login_allowances SELECT k, now_at FROM unnest(keys) k ORDER BY k"
    "   ON CONFLICT (key) DO NOTHING;"
    "  PERFORM 1 FROM login_allowances WHERE key = ANY (keys) ORDER BY key FOR UPDATE;"
    "  SELECT MAX(EXTRACT(EPOCH FROM GREATEST(a.full_at, now_at) - now_at)"
    "   + window_seconds / c.capacity - window_seconds) INTO wait"
    "   FROM unnest(keys, capacities) AS c(key, capacity)"
    "   JOIN login_allowances a ON a.key = c.key;"
    "  IF wait > 0 THEN RETURN wait; END IF;"
    "  UPDATE login_allowances a SET full_at = GREATEST(a.full_at, now_at)"
    "   + make_interval(secs => window_seconds / c.capacity)"
    "   FROM unnest(keys, capacities) AS c(key, capacity) WHERE a.key = c.key;"
    "  RETURN 0;"
    " END $fn$",
    // Gives back the attempt a take spent, for an attempt that turned out not to count.
    "CREATE FUNCTION login_allowance_give_back(keys TEXT[], capacities INTEGER[],"
    " window_seconds DOUBLE PRECISION) RETURNS void LANGUAGE sql AS $fn$"
    " UPDATE login_allowances a SET full_at = a.full_at"
    "  - make_interval(secs => window_seconds / c.capacity)"
    "  FROM (SELECT * FROM unnest(keys, capacities) ORDER BY 1) AS c(key, capacity)"
    "  WHERE a.key = c.key"
    " $fn$",
};

// The steps after the tables, each applied once, in order, and recorded by its version. A step
// is never changed once it has landed: a change to the schema is a new step.
struct Migration {
  int version;
  std::span<const char* const> statements;
};

// Version 3: the answers kept with clients' idempotency keys, a user's key for a day. The expiry
// index serves the removal of expired keys in small batches, never a scan of the table. No
// reference to users: its check would lock the user's row in every keyed write, and a removed
// user's keys, which nobody can send again, expire like the others.
constexpr const char* kIdempotencyKeys[] = {
    "CREATE TABLE idempotency_keys ("
    " user_id INTEGER NOT NULL,"
    " key VARCHAR(255) NOT NULL,"
    " fingerprint TEXT NOT NULL,"
    " status_code INTEGER NOT NULL,"
    " body TEXT NOT NULL,"
    " created_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    " expires_at TIMESTAMPTZ NOT NULL,"
    " PRIMARY KEY (user_id, key)"
    " )",
    "CREATE INDEX idx_idempotency_keys_expires_at ON idempotency_keys (expires_at)",
};

constexpr Migration kMigrations[] = {
    {1, kRunningTotals}, {2, kTimeZones},        {3, kIdempotencyKeys},
    {4, kAccountLimits}, {5, kStatementInserts},
};

std::string buildSchemaStatement() {
  std::string sql = "DO $schema$ BEGIN PERFORM pg_advisory_xact_lock(";
  sql += kSchemaLockKey;
  sql += "); ";
  for (const char* statement : kTables) {
    sql += statement;
    sql += "; ";
  }
  for (const Migration& migration : kMigrations) {
    const std::string version = std::to_string(migration.version);
    sql += "IF NOT EXISTS (SELECT 1 FROM schema_migrations WHERE version = " + version + ") THEN ";
    for (const char* statement : migration.statements) {
      sql += statement;
      sql += "; ";
    }
    sql += "INSERT INTO schema_migrations (version) VALUES (" + version + "); END IF; ";
  }
  sql += "END $schema$";
  return sql;
}

}  // namespace

const std::string& SchemaStatement() {
  static const std::string statement = buildSchemaStatement();
  return statement;
}

int SchemaMigrationCount() {
  return static_cast<int>(std::size(kMigrations));
}

}  // namespace quorrel::postgres
