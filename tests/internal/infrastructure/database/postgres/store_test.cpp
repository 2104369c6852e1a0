/*
 * Runs OpenStore against a real PostgreSQL database and checks what it leaves behind: the schema,
 * the log messages, the error texts and the state after Close. Each test gets its own database
 * from the fixture, whose URL goes into the configuration passed to OpenStore together with a
 * logger that keeps messages in memory. Schema checks then query the database by URL through the
 * test helper, so they don't depend on the connection under test. Without an admin URL the tests
 * are skipped.
 */
#include "internal/infrastructure/database/postgres/store.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>

#include "internal/infrastructure/config/config.hpp"
#include "internal/infrastructure/logging/logger.hpp"
#include "tests/support/pg/pg_testing.hpp"

namespace quorrel::postgres {
namespace {

struct RecordingLogger final : logging::Logger {
  // Reports each level as enabled, so a caller that asks first still sends its message and the
  // tests can count them.
  bool IsEnabled(logging::Level) const override { return true; }
  void Write(logging::Level, const logging::LogFields*, std::string_view message) override {
    messages.emplace_back(message);
  }
  std::vector<std::string> messages;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so fresh_ stays null; the test body doesn't run after
    // it.
    if (pgtest::AdminUrl().empty()) GTEST_SKIP() << "QUORREL_TEST_DATABASE_URL is not set";
    fresh_ = std::make_unique<pgtest::FreshDatabase>(pgtest::AdminUrl());
    config_.DatabaseURL = fresh_->Url();
  }
  // Reads one value as text from the test's database. A failed query is recorded as a test failure
  // and yields an empty string, so the calling test goes on to its other checks.
  std::string value(const std::string& sql) {
    auto value = pgtest::QueryValue(fresh_->Url(), sql);
    EXPECT_TRUE(value.ok()) << value.error().Message();
    return value.ok() ? *value : "";
  }

  std::unique_ptr<pgtest::FreshDatabase> fresh_;
  config::Config config_;
  RecordingLogger logger_;
};

TEST_F(StoreTest, CreatesTheSchemaAndLogsOnce) {
  auto connection = OpenStore(config_, logger_);
  ASSERT_TRUE(connection.ok()) << connection.error().Message();
  // Comparing the whole vector checks the count as well as the text: creating the tables must log
  // nothing more.
  EXPECT_EQ(logger_.messages,
            std::vector<std::string>{"✅ Database connection established successfully"});
  // Ordering inside string_agg makes the result one predictable string, so a missing or an
  // additional table both fail the comparison.
  EXPECT_EQ(value("SELECT string_agg(table_name, ',' ORDER BY table_name) FROM "
                  "information_schema.tables WHERE table_schema = 'public'"),
            "counter_daily_totals,counter_entries,counter_totals,counters,idempotency_keys,"
            "login_allowances,"
            "schema_migrations,users");
  // The name filter leaves out indexes PostgreSQL names itself, such as those behind primary keys.
  EXPECT_EQ(value("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE "
                  "schemaname = 'public' AND indexname LIKE 'idx_%'"),
            "idx_counter_entries_counter_date,idx_counters_user_id,"
            "idx_idempotency_keys_expires_at");
  // Column types and limits as the repositories rely on them.
  EXPECT_EQ(value("SELECT string_agg(column_name || ':' || data_type || ':' || "
                  "coalesce(character_maximum_length::text, '-'), ',' ORDER BY ordinal_position) "
                  "FROM information_schema.columns WHERE table_name = 'counter_entries'"),
            "id:integer:-,counter_id:integer:-,value:integer:-,date:date:-,"
            "created_at:timestamp without time zone:-");
  // The code "c" means ON DELETE CASCADE: deleting the referenced row also deletes its counters.
  EXPECT_EQ(value("SELECT confdeltype FROM pg_constraint WHERE conrelid = 'counters'::regclass "
                  "AND contype = 'f'"),
            "c");
  EXPECT_TRUE((*connection)->Handle() != nullptr);
}

TEST_F(StoreTest, AnExistingSchemaIsLeftAsItIs) {
  // A users table of another shape, holding a row: the row and the columns stay; the later
  // steps only add columns of their own, once.
  ASSERT_TRUE(pgtest::Exec(fresh_->Url(),
                           "CREATE TABLE users (id SERIAL PRIMARY KEY, username TEXT, extra INT);"
                           "INSERT INTO users (username, extra) VALUES ('kept', 7)")
                  .ok());
  // The first pass adds the columns to the old table; the second meets them already present and
  // must still succeed.
  for (int start = 0; start < 2; ++start) {
    auto connection = OpenStore(config_, logger_);
    ASSERT_TRUE(connection.ok()) << connection.error().Message();
  }
  EXPECT_EQ(value("SELECT username || ':' || extra FROM users"), "kept:7");
  // Ordinal order shows the original three columns first and the two added ones after them, with
  // no duplicates after two starts.
  EXPECT_EQ(value("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM "
                  "information_schema.columns WHERE table_name = 'users'"),
            "id,username,extra,time_zone,tokens_valid_from");
}

TEST_F(StoreTest, FailuresCarryTheirPrefixes) {
  // Roles belong to the whole server, not to one database, so the name is built from the unique
  // database name and the role is dropped at the end.
  const std::string role = fresh_->Name() + "_noddl";
  ASSERT_TRUE(pgtest::Exec(pgtest::AdminUrl(), "CREATE ROLE " + role + " LOGIN").ok());
  struct Case {
    std::string url;
    const char* prefix;
    // True when the failure comes after the connection succeeded, in which case exactly one
    // message is expected in the log.
    bool established;
  };
  const std::vector<Case> cases = {
      {"host=127.0.0.1 port=1 sslmode=disable connect_timeout=5",
       "failed to ping database: ", false},
      {"host='unterminated", "failed to ping database: ", false},
      {fresh_->Url() + " sslmode=allow", "failed to ping database: ", false},
      // Since PostgreSQL 15 only the database owner may create in the public schema.
      {fresh_->Url() + " user=" + role,
       "failed to create tables: failed to execute query: ERROR: permission denied", true},
  };
  for (const auto& c : cases) {
    // The logger is shared by all cases, so the count below would otherwise include messages from
    // earlier ones.
    logger_.messages.clear();
    config_.DatabaseURL = c.url;
    auto connection = OpenStore(config_, logger_);
    ASSERT_FALSE(connection.ok()) << c.url;
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // message begins with the prefix.
    EXPECT_EQ(connection.error().Message().rfind(c.prefix, 0), 0u)
        << c.url << ": " << connection.error().Message();
    EXPECT_EQ(logger_.messages.size(), c.established ? 1u : 0u) << c.url;
  }
  (void)pgtest::Exec(pgtest::AdminUrl(), "DROP ROLE " + role);
}

// The configuration's policy: a DATABASE_URL that names no sslmode requires TLS, which the test
// cluster does not offer.
TEST_F(StoreTest, AUrlWithoutAnSslModeRequiresTls) {
  // The PostgreSQL client library also reads this variable, and a mode set there could hide the
  // configured default. An empty value counts as unset.
  if (const char* mode = std::getenv("PGSSLMODE"); mode != nullptr && *mode != '\0') {
    GTEST_SKIP() << "PGSSLMODE is set";
  }
  std::string withoutMode = fresh_->Url();
  const std::string::size_type at = withoutMode.find("sslmode=");
  ASSERT_NE(at, std::string::npos) << withoutMode;
  // Removes the setting up to the next separator: "sslmode=disable dbname=x" becomes " dbname=x".
  // If it comes last, the search gives npos and erase stops at the end of the string.
  withoutMode.erase(at, withoutMode.find_first_of(" &", at) - at);
  config_.DatabaseURL = withoutMode;
  EXPECT_EQ(config::Config().DBDefaultSslMode, "require");
  auto refused = OpenStore(config_, logger_);
  ASSERT_FALSE(refused.ok()) << withoutMode;
  EXPECT_EQ(refused.error().Message().rfind("failed to ping database: ", 0), 0u)
      << refused.error().Message();
  EXPECT_NE(refused.error().Message().find("SSL"), std::string::npos) << refused.error().Message();
  // The same URL under a policy that allows plain connections.
  config_.DBDefaultSslMode = "disable";
  // Only the default mode differs from the refused attempt, so success here ties that refusal to
  // the policy.
  auto opened = OpenStore(config_, logger_);
  EXPECT_TRUE(opened.ok()) << opened.error().Message();
}

TEST_F(StoreTest, NoStatementStartsAfterClose) {
  auto connection = OpenStore(config_, logger_);
  ASSERT_TRUE(connection.ok());
  ASSERT_TRUE((*connection)->Close().ok());
  boost::asio::io_context io;
  // The handle is taken after Close, and a query through it must come back as an error result.
  auto db = (*connection)->Handle();
  auto rows = pgtest::Run(io, db->Query(base::CallContext(), "SELECT 1"));
  EXPECT_FALSE(rows.ok());
}

}  // namespace
}  // namespace quorrel::postgres
