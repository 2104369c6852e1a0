#include "platform/pg/database.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "platform/pg/connection.hpp"
#include "platform/pg/sqlstate.hpp"
#include "platform/pg/statement.hpp"
#include "tests/support/pg/pg_testing.hpp"

namespace quorrel::pg {
namespace {

namespace asio = boost::asio;
using base::CallContext;
using base::CancelSource;
using base::Result;

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so Url() is not reached with a null
    // fresh_.
    if (pgtest::AdminUrl().empty()) GTEST_SKIP() << "QUORREL_TEST_DATABASE_URL is not set";
    fresh_ = std::make_unique<pgtest::FreshDatabase>(pgtest::AdminUrl());
  }

  std::unique_ptr<Database> open(int perThread = 2, const std::string& extra = "") {
    return std::make_unique<Database>(Database::Options{url() + extra, perThread});
  }
  const std::string& url() const { return fresh_->Url(); }

  Result<Rows> query(Database& db, std::string sql, Params params = {}) {
    return pgtest::Run(io_, [&]() -> asio::awaitable<Result<Rows>> {
      co_return co_await db.Query(CallContext(), sql, params);
    }());
  }

  // Row 1 of a table `locked`, with its lock held by another session until the result ends.
  std::unique_ptr<pgtest::Session> lockedRow(Database& db) {
    EXPECT_TRUE(query(db, "CREATE TABLE locked (id int PRIMARY KEY, v bigint)").ok());
    EXPECT_TRUE(query(db, "INSERT INTO locked VALUES (1, 0)").ok());
    auto holder = std::make_unique<pgtest::Session>(url());
    EXPECT_TRUE(holder->Exec("BEGIN").ok());
    EXPECT_TRUE(holder->Exec("UPDATE locked SET v = v WHERE id = 1").ok());
    return holder;
  }

  // Starts an update that appends `digit` to the locked row's value under the row key
  // "locked 1", so the final value spells the order the updates ran in; its result goes into
  // `results`. Runs the context until the update has gone as far as it can.
  void startAppend(Database& db, int digit, CallContext context,
                   std::map<int, Result<Rows>>& results) {
    asio::co_spawn(
        io_,
        [&db, &results, digit, context]() -> asio::awaitable<void> {
          Params params;  // not a braced list: GCC 12 cannot keep one across a co_await
          params.emplace_back(digit);
          auto rows = co_await db.Query(
              context, "UPDATE locked SET v = v * 10 + $1 WHERE id = 1 RETURNING v",
              std::move(params), "locked 1");
          results.emplace(digit, std::move(rows));
        },
        asio::detached);
    for (int i = 0; i < 10; ++i)
      io_.poll();
  }

  // The server process behind the connection that answers next, stopped (SIGSTOP) until the
  // result goes; null when the test may not signal it.
  struct Stopped {
    pid_t pid = 0;
    ~Stopped() { ::kill(pid, SIGCONT); }
  };
  std::unique_ptr<Stopped> stopBackend(Database& db) {
    auto first = query(db, "SELECT pg_backend_pid()");
    EXPECT_TRUE(first.ok()) << first.error().Message();
    if (!first.ok()) return nullptr;
    const pid_t backend = static_cast<pid_t>(*first->Int64(0, 0));
    if (::kill(backend, SIGSTOP) != 0) return nullptr;
    auto stopped = std::make_unique<Stopped>();
    stopped->pid = backend;
    return stopped;
  }

  // Waits, polling from a separate connection, until `sql` (a count) yields `expected`.
  void awaitCount(const std::string& sql, const std::string& expected) {
    for (int i = 0; i < 3000; ++i) {
      auto value = pgtest::QueryValue(url(), sql);
      ASSERT_TRUE(value.ok()) << value.error().Message();
      if (*value == expected) return;
      asio::steady_timer pause(io_, std::chrono::milliseconds(10));
      pgtest::Run(io_, [&]() -> asio::awaitable<void> {
        co_await pause.async_wait(asio::use_awaitable);
      }());
    }
    FAIL() << "never saw " << expected << " from " << sql;
  }

  asio::io_context io_;
  std::unique_ptr<pgtest::FreshDatabase> fresh_;
};

TEST_F(DatabaseTest, ReadsValuesAsTextWithTypedReaders) {
  auto db = open();
  Params params{Param(std::int64_t{-42}), Param("a'b\"c\\d ünï"), Param::Null(), Param(7)};
  auto rows = query(*db,
                    "SELECT $1::bigint, $2::text, $3::text IS NULL, $3::text, $4 + 1, "
                    "TIMESTAMP '2024-03-05 16:39:28.123456', DATE '2024-03-05', 2147483647::int * "
                    "2::bigint, ''::text",
                    params);
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  ASSERT_EQ(rows->Count(), 1);
  ASSERT_EQ(rows->Columns(), 9);
  EXPECT_EQ(*rows->Int64(0, 0), -42);
  EXPECT_EQ(*rows->String(0, 1), "a'b\"c\\d ünï");
  EXPECT_TRUE(*rows->Bool(0, 2));
  EXPECT_TRUE(rows->IsNull(0, 3));
  EXPECT_FALSE(rows->String(0, 3).ok());
  EXPECT_FALSE(rows->Int64(0, 3).ok());
  EXPECT_EQ(*rows->Int64(0, 4), 8);
  EXPECT_EQ(rows->Time(0, 5)->seconds, 1709656768);
  EXPECT_EQ(rows->Time(0, 5)->nanos, 123456000);
  EXPECT_EQ(rows->Time(0, 6)->seconds, 1709596800);
  EXPECT_EQ(*rows->Int64(0, 7), 4294967294);
  // An empty text is not NULL.
  EXPECT_FALSE(rows->IsNull(0, 8));
  EXPECT_EQ(*rows->String(0, 8), "");
  EXPECT_FALSE(rows->Bool(0, 1).ok());
  EXPECT_FALSE(rows->Int64(0, 1).ok());
}

TEST_F(DatabaseTest, ServerErrorsNameTheirCodeAndLeaveTheConnectionUsable) {
  auto db = open(1);
  struct Case {
    const char* sql;
    const char* code;
  };
  const Case cases[] = {
      {"SELECT 1/0", "22012"},
      {"SELECT 3000000000::int", "22003"},
      {"SELEKT 1", "42601"},
      {"SELECT * FROM no_such_table", "42P01"},
  };
  // Twice each: a text is prepared on first use, and a text that failed must fail the same way
  // again rather than as an unknown prepared statement.
  for (const auto& c : {cases[0], cases[0], cases[1], cases[2], cases[2], cases[3], cases[3]}) {
    auto rows = query(*db, c.sql);
    ASSERT_FALSE(rows.ok()) << c.sql;
    EXPECT_NE(rows.error().Message().find(std::string("SQLSTATE ") + c.code), std::string::npos)
        << rows.error().Message();
    // Callers branch on the code, which a wrapping error passes on.
    EXPECT_EQ(rows.error().Code(), c.code);
    EXPECT_EQ(base::Error::Wrap("while testing: ", rows.error()).Code(), c.code);
    auto after = query(*db, "SELECT 5");
    ASSERT_TRUE(after.ok()) << after.error().Message();
    EXPECT_EQ(*after->Int64(0, 0), 5);
  }
}

TEST_F(DatabaseTest, PreparesABoundedNumberOfTextsPerConnection) {
  auto db = open(1);
  for (int i = 0; i < 300; ++i) {
    auto rows = query(*db, "SELECT " + std::to_string(i) + " + $1::int", Params{Param(1)});
    ASSERT_TRUE(rows.ok()) << rows.error().Message();
    EXPECT_EQ(*rows->Int64(0, 0), i + 1);
  }
  auto prepared = query(*db, "SELECT count(*) FROM pg_prepared_statements");
  ASSERT_TRUE(prepared.ok());
  EXPECT_GT(*prepared->Int64(0, 0), 0);
  EXPECT_LE(*prepared->Int64(0, 0), 256);
}

TEST_F(DatabaseTest, UnnamedStatementsLeaveNothingPreparedOnTheServer) {
  Database::Options options{url(), 1, 0};
  options.namedStatements = false;
  Database db(options);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3; ++i) {
      auto rows = query(db, "SELECT " + std::to_string(i) + " + $1::int", Params{Param(1)});
      ASSERT_TRUE(rows.ok()) << rows.error().Message();
      EXPECT_EQ(*rows->Int64(0, 0), i + 1);
    }
  }
  // A text that fails to parse fails alone, and the next statement still runs.
  EXPECT_FALSE(query(db, "SELEC 1").ok());
  auto prepared = query(db, "SELECT count(*) FROM pg_prepared_statements");
  ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
  EXPECT_EQ(*prepared->Int64(0, 0), 0);
}

TEST_F(DatabaseTest, LargeStatementsAreWrittenInPieces) {
  auto db = open(1);
  // Far more than a socket buffer holds, so the connection has to wait until it can write on.
  const std::string big(8 << 20, 'x');
  std::vector<std::optional<Result<Rows>>> results(3);
  for (std::size_t i = 0; i < results.size(); ++i) {
    asio::co_spawn(
        io_,
        [&, i]() -> asio::awaitable<void> {
          Params params{Param(big), Param(static_cast<int>(i))};
          results[i] = co_await db->Query(CallContext(), "SELECT length($1), $2::int", params);
        },
        asio::detached);
  }
  while (std::any_of(results.begin(), results.end(), [](auto& r) { return !r.has_value(); }))
    io_.run_one();
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i]->ok()) << (*results[i]).error().Message();
    EXPECT_EQ(*(*results[i])->Int64(0, 0), 8 << 20);
    EXPECT_EQ(*(*results[i])->Int64(0, 1), static_cast<std::int64_t>(i));
  }
}

TEST_F(DatabaseTest, PipelinedStatementsFailAlone) {
  auto db = open(1);
  constexpr int kCount = 60;
  std::vector<std::optional<Result<Rows>>> results(kCount);
  for (int i = 0; i < kCount; ++i) {
    asio::co_spawn(
        io_,
        [&, i]() -> asio::awaitable<void> {
          Params params{Param(i)};
          // Every fourth statement divides by zero; the others must not notice.
          std::string sql = i % 4 == 0 ? "SELECT $1::int / 0" : "SELECT $1::int * 10";
          results[i] = co_await db->Query(CallContext(), sql, params);
        },
        asio::detached);
  }
  while (std::any_of(results.begin(), results.end(), [](auto& r) { return !r.has_value(); }))
    io_.run_one();
  for (int i = 0; i < kCount; ++i) {
    if (i % 4 == 0) {
      EXPECT_FALSE(results[i]->ok()) << i;
    } else {
      ASSERT_TRUE(results[i]->ok()) << i << ": " << (*results[i]).error().Message();
      EXPECT_EQ(*(*results[i])->Int64(0, 0), i * 10);
    }
  }
}

TEST_F(DatabaseTest, TextWithANulByteIsRefusedWithTheServersCodeAndNeverSent) {
  auto db = open(1);
  ASSERT_TRUE(query(*db, "CREATE TABLE texts (v text, w text)").ok());
  auto server = query(*db, "SELECT convert_from('\\x00'::bytea, 'UTF8')");
  ASSERT_FALSE(server.ok());
  using namespace std::string_literals;
  const std::vector<Params> cases = {
      {Param("\0abc"s), Param("x")},
      {Param("ab\0c"s), Param("x")},
      {Param("abc\0"s), Param::Null()},
      {Param("x"), Param(std::string(1, '\0'))},
  };
  for (const Params& params : cases) {
    auto rows = query(*db, "INSERT INTO texts VALUES ($1, $2)", params);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().Code(), sqlstate::kCharacterNotInRepertoire);
    EXPECT_EQ(rows.error().Code(), server.error().Code()) << server.error().Message();
  }
  EXPECT_EQ(query(*db, "SELECT count(*) FROM texts")->Text(0, 0), "0");
  // The connection was left as it was.
  auto stored = query(*db, "INSERT INTO texts VALUES ($1, $2)", Params{Param("a"), Param::Null()});
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
}

// A statement lives in its caller's frame; one that goes away unfinished (queued on a connection
// still connecting, or already sent) takes itself off the connection, which drops its answer
// when it comes and goes on serving others. Under ASan a pointer left behind would be caught
// when the answer arrives.
TEST_F(DatabaseTest, AStatementThatGoesAwayUnfinishedLeavesNothingBehind) {
  auto settings = PrepareConnectSettings(url(), 0);
  ASSERT_TRUE(settings.ok()) << settings.error().Message();
  for (const bool sent : {false, true}) {
    SCOPED_TRACE(sent ? "sent" : "queued");
    io_.restart();
    auto connection = std::make_shared<detail::PipelineConnection>(
        io_.get_executor(), std::make_shared<const ConnectSettings>(*settings));
    bool ready = false;
    connection->Start(
        std::chrono::steady_clock::duration::zero(), [&ready] { ready = true; },
        [](bool, const base::Error&) {});
    while (sent && !ready)
      io_.run_one();
    const std::string slow = "SELECT pg_sleep(0.3)", quick = "SELECT 7";
    const Params none;
    auto gone = std::make_unique<detail::Statement>();
    gone->sql = &slow;
    gone->params = &none;
    connection->Submit(gone.get());
    if (sent) {
      io_.poll();  // the batch goes out
      io_.restart();
    }
    EXPECT_EQ(connection->Load(), 1u);
    gone.reset();
    // Sent, it keeps its place in the pipeline until its answer has come.
    EXPECT_EQ(connection->Load(), sent ? 1u : 0u);
    detail::Statement next;
    next.sql = &quick;
    next.params = &none;
    connection->Submit(&next);
    while (!next.done)
      io_.run_one();
    ASSERT_TRUE(next.result->ok()) << next.result->error().Message();
    EXPECT_EQ((*next.result)->Text(0, 0), "7");
    EXPECT_EQ(connection->Load(), 0u);
    connection->Close(base::Error::New("done"));
    io_.poll();
  }
}

// Whether a statement may be pipelined is what its caller declares, never read from its text:
// the same statement waiting for a lock holds up a read sent in the same turn behind it when it
// is declared a read, and none when it is declared a write, which goes alone.
TEST_F(DatabaseTest, AStatementIsPipelinedOrSentAloneAsItsCallerDeclares) {
  struct Case {
    const char* name;
    Access access;
    bool holdsUp;
  };
  for (const Case& c : {Case{"declared a write", Access::Write, false},
                        Case{"declared a read", Access::Read, true}}) {
    SCOPED_TRACE(c.name);
    io_.restart();
    Database db({url(), 2, 0});
    ASSERT_TRUE(query(db, "DROP TABLE IF EXISTS locked").ok());
    auto holder = lockedRow(db);
    // Both connections open, so that the two statements below can go out in one batch.
    for (int i = 0; i < 500; ++i) {
      auto stats = pgtest::Run(io_, [&]() -> asio::awaitable<Database::Stats> {
        co_await db.OpenThreadConnections();
        co_return co_await db.ThreadStats();
      }());
      if (stats.open == 2) break;
      io_.restart();
      io_.run_for(std::chrono::milliseconds(10));
    }
    io_.restart();
    std::optional<Result<Rows>> waiting, behind;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          waiting = co_await db.Query(CallContext(), "SELECT v FROM locked WHERE id = 1 FOR UPDATE",
                                      {}, c.access);
        },
        asio::detached);
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          behind = co_await db.Query(CallContext(), "SELECT 2", {}, Access::Read);
        },
        asio::detached);
    io_.poll();
    ASSERT_TRUE(pgtest::AwaitLockWait(url()));
    if (c.holdsUp) {
      io_.run_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(behind.has_value()) << "answered from behind a statement waiting for a lock";
    } else {
      for (int i = 0; i < 1000 && !behind; ++i)
        io_.run_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(behind.has_value()) << "held up behind the write";
      EXPECT_TRUE(behind->ok()) << behind->error().Message();
    }
    EXPECT_FALSE(waiting.has_value());
    ASSERT_TRUE(holder->Exec("COMMIT").ok());
    for (int i = 0; i < 1000 && !(waiting && behind); ++i)
      io_.run_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waiting && behind);
    EXPECT_TRUE(waiting->ok()) << waiting->error().Message();
    EXPECT_TRUE(behind->ok()) << behind->error().Message();
  }
}

// Destroyed while statements wait (on the server for a lock, and in the process for their row
// key) and a transaction is open, the handle fails every one of them when its coroutine next
// runs; what each still holds (its pool, its row key's place) is its own, so nothing freed is
// touched, which ASan would catch.
TEST_F(DatabaseTest, DestroyedWhileStatementsWaitItFailsThemAndFreesNothingInUse) {
  for (const bool withTransaction : {false, true}) {
    SCOPED_TRACE(withTransaction ? "and a transaction open" : "alone");
    io_.restart();
    auto db = open(2);
    ASSERT_TRUE(query(*db, "DROP TABLE IF EXISTS locked").ok());
    auto holder = lockedRow(*db);
    std::map<int, Result<Rows>> results;
    for (int digit = 1; digit <= 3; ++digit)
      startAppend(*db, digit, CallContext(), results);
    ASSERT_TRUE(pgtest::AwaitLockWait(url()));
    EXPECT_EQ(db->WaitingFor("locked 1"), 1u) << "two wait on the server, one in the process";
    std::shared_ptr<Transaction> open;
    if (withTransaction) {
      asio::co_spawn(
          io_,
          [&]() -> asio::awaitable<void> {
            auto begun = co_await db->Begin(CallContext());
            if (begun) open = std::move(*begun);
          },
          asio::detached);
      for (int i = 0; i < 200 && !open; ++i) {
        io_.restart();
        io_.run_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(open);
    }
    db.reset();
    for (int i = 0; i < 1000 && results.size() < 3; ++i) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(results.size(), 3u);
    for (const auto& [digit, rows] : results)
      EXPECT_FALSE(rows.ok()) << digit;
    if (open) {
      // The transaction's connection is closed; it answers, and ends, without its handle.
      auto after = pgtest::Run(io_, [&]() -> asio::awaitable<Result<Rows>> {
        co_return co_await open->Query(CallContext(), "SELECT 1", {}, Access::Read);
      }());
      EXPECT_FALSE(after.ok());
      pgtest::Run(io_, open->Rollback());
      open.reset();
    }
    ASSERT_TRUE(holder->Exec("ROLLBACK").ok());
  }
}

TEST_F(DatabaseTest, EveryConnectionSpeaksUtf8AndIsoDates) {
  // Plain, and with settings of the caller's that ours must override.
  const std::vector<std::string> urls = {
      url(),
      url() + " client_encoding=LATIN1 options='-c DateStyle=German'",
  };
  for (const auto& url : urls) {
    Database db({url, 1});
    auto rows =
        query(db, "SELECT current_setting('DateStyle'), current_setting('client_encoding')");
    ASSERT_TRUE(rows.ok()) << url << ": " << rows.error().Message();
    EXPECT_EQ(rows->Text(0, 0), "ISO, MDY") << url;
    EXPECT_EQ(rows->Text(0, 1), "UTF8") << url;
  }
}

TEST_F(DatabaseTest, UriFormIsAcceptedAsGiven) {
  const std::string admin = pgtest::AdminUrl();
  if (admin.rfind("postgres", 0) != 0) GTEST_SKIP() << "the test cluster's URL is not a URI";
  Database db({admin, 1});
  auto rows = query(db, "SELECT current_database()");
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
}

TEST_F(DatabaseTest, BadConnectionSettingsFailAtTheFirstStatement) {
  // The test cluster has no TLS, so a default of "require" must refuse it.
  std::string withoutMode = pgtest::WithDatabase(url(), fresh_->Name());
  const std::string::size_type at = withoutMode.find("sslmode=");
  ASSERT_NE(at, std::string::npos);
  withoutMode.erase(at, withoutMode.find(' ', at) - at);
  struct Case {
    std::string url;
    const char* mentions;
    std::string defaultSslMode = {};
  };
  const std::vector<Case> cases = {
      {withoutMode, "SSL", "require"},
      {url() + " sslmode=prefer", "sslmode"},
      {url() + " sslmode=allow", "sslmode"},
      {"host='unterminated", "unterminated"},
      {"host=127.0.0.1 port=1 sslmode=disable", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    Database::Options options{c.url, 1};
    options.defaultSslMode = c.defaultSslMode;
    Database db(options);
    auto ping = pgtest::Run(io_, [&]() -> asio::awaitable<Result<void>> {
      co_return co_await db.Ping(CallContext());
    }());
    ASSERT_FALSE(ping.ok()) << c.url;
    EXPECT_NE(ping.error().Message().find(c.mentions), std::string::npos)
        << c.url << ": " << ping.error().Message();
  }
}

TEST_F(DatabaseTest, KeepsABoundedNumberOfConnections) {
  // No overflow connections: a deep pipeline of slow statements would open them.
  auto db =
      std::make_unique<Database>(Database::Options{url() + " application_name=bounded_pool", 2, 0});
  constexpr int kCount = 120;
  int finished = 0;
  std::set<std::string> backends;
  for (int i = 0; i < kCount; ++i) {
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          auto rows = co_await db->Query(CallContext(),
                                         "SELECT pg_backend_pid()::text FROM pg_sleep(0.002)");
          if (rows.ok()) backends.insert(std::string(rows->Text(0, 0)));
          ++finished;
        },
        asio::detached);
  }
  while (finished < kCount)
    io_.run_one();
  EXPECT_GE(backends.size(), 1u);
  EXPECT_LE(backends.size(), 2u);
  // The server sees no more than the pool's connections, and the same ones afterwards: they are
  // kept open, not closed when idle.
  const std::string openPids =
      "SELECT string_agg(pid::text, ',' ORDER BY pid) FROM pg_stat_activity WHERE datname = "
      "current_database() AND "
      "application_name = 'bounded_pool'";
  auto open = pgtest::QueryValue(url(), openPids);
  ASSERT_TRUE(open.ok());
  for (const auto& pid : backends)
    EXPECT_NE(open->find(pid), std::string::npos) << pid << " not in " << *open;
  EXPECT_LE(std::count(open->begin(), open->end(), ','), 1) << *open;
  for (int i = 0; i < 5; ++i) {
    auto rows = query(*db, "SELECT pg_backend_pid()::text");
    ASSERT_TRUE(rows.ok());
    EXPECT_NE(open->find(std::string(rows->Text(0, 0))), std::string::npos);
  }
  EXPECT_EQ(*pgtest::QueryValue(url(), openPids), *open);
}

TEST_F(DatabaseTest, AThreadCanOpenItsConnectionsBeforeItsFirstStatement) {
  auto db = open(3, " application_name=opened_early");
  pgtest::Run(io_, db->OpenThreadConnections());
  auto stats = pgtest::Run(io_, db->ThreadStats());
  EXPECT_EQ(stats.open + stats.connecting, 3);
  for (int i = 0; i < 3000 && stats.open < 3; ++i) {
    asio::steady_timer pause(io_, std::chrono::milliseconds(10));
    pgtest::Run(
        io_, [&]() -> asio::awaitable<void> { co_await pause.async_wait(asio::use_awaitable); }());
    stats = pgtest::Run(io_, db->ThreadStats());
  }
  EXPECT_EQ(stats.open, 3);
  EXPECT_EQ(*pgtest::QueryValue(url(),
                                "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                "current_database() AND application_name = 'opened_early'"),
            "3");
}

TEST_F(DatabaseTest, CloseLetsRunningStatementsFinishAndRefusesNewOnes) {
  auto db = open(2, " application_name=closing_pool");
  ASSERT_TRUE(query(*db, "SELECT 1").ok());
  std::optional<Result<Rows>> running;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        running = co_await db->Query(CallContext(), "SELECT 7 FROM pg_sleep(0.2)");
      },
      asio::detached);
  for (int i = 0; i < 10; ++i)
    io_.poll();
  db->Close();
  while (!running)
    io_.run_one();
  ASSERT_TRUE(running->ok()) << running->error().Message();
  EXPECT_EQ(*(*running)->Int64(0, 0), 7);
  EXPECT_FALSE(query(*db, "SELECT 1").ok());
  awaitCount(
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
      "application_name = 'closing_pool'",
      "0");
}

TEST_F(DatabaseTest, AStatementCancelledBeforeItStartsIsNeverSent) {
  auto db = open(1);
  ASSERT_TRUE(query(*db, "CREATE TABLE marks (mark text)").ok());
  CancelSource source;
  source.Cancel();
  auto rows = pgtest::Run(io_, [&]() -> asio::awaitable<Result<Rows>> {
    co_return co_await db->Query(source.Context(), "INSERT INTO marks VALUES ('x')");
  }());
  EXPECT_FALSE(rows.ok());
  EXPECT_EQ(*pgtest::QueryValue(url(), "SELECT count(*) FROM marks"), "0");
}

// One connection carries three requests' statements: A runs, B waits behind it, B's request is
// cancelled, and D arrives after that. A must complete, B must be stopped on the server (its row
// never appears although its statement would insert one after sleeping), and D must not be hit
// by B's cancel.
TEST_F(DatabaseTest, CancellingOneRequestNeverCancelsAnothersStatement) {
  auto db = open(1);
  ASSERT_TRUE(query(*db, "CREATE TABLE marks (mark text)").ok());
  std::optional<Result<Rows>> a, b, d;
  CancelSource cancelB;
  auto run = [&](std::optional<Result<Rows>>& out, CallContext context, std::string sql) {
    asio::co_spawn(
        io_,
        [&out, &db, context, sql]() -> asio::awaitable<void> {
          out = co_await db->Query(context, sql);
        },
        asio::detached);
  };
  run(a, CallContext(), "INSERT INTO marks SELECT 'a' FROM pg_sleep(0.3)");
  run(b, cancelB.Context(), "INSERT INTO marks SELECT 'b' FROM pg_sleep(30)");
  // B is cancelled while A runs, or, should A have ended first, while B itself runs.
  awaitCount(
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state = "
      "'active' AND query LIKE "
      "'INSERT INTO marks SELECT %'",
      "1");
  cancelB.Cancel();
  run(d, CallContext(), "INSERT INTO marks VALUES ('d')");
  while (!a || !b || !d)
    io_.run_one();
  EXPECT_TRUE(a->ok()) << a->error().Message();
  EXPECT_FALSE(b->ok());
  EXPECT_TRUE(d->ok()) << d->error().Message();
  EXPECT_EQ(*pgtest::QueryValue(url(), "SELECT string_agg(mark, ',' ORDER BY mark) FROM marks"),
            "a,d");
  auto running = pgtest::QueryValue(url(),
                                    "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                    "current_database() AND query LIKE '%pg_sleep(30)%' AND "
                                    "state = 'active' AND pid <> pg_backend_pid()");
  EXPECT_EQ(*running, "0");
}

TEST_F(DatabaseTest, CancellingTheOnlyRunningStatementStopsItOnTheServer) {
  auto db = open(1);
  ASSERT_TRUE(query(*db, "CREATE TABLE marks (mark text)").ok());
  CancelSource source;
  std::optional<Result<Rows>> b;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        b = co_await db->Query(source.Context(), "INSERT INTO marks SELECT 'b' FROM pg_sleep(30)");
      },
      asio::detached);
  awaitCount(
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state = "
      "'active' AND query LIKE "
      "'INSERT INTO marks SELECT ''b''%'",
      "1");
  source.Cancel();
  while (!b)
    io_.run_one();
  EXPECT_FALSE(b->ok());
  // The next statement on the same connection waits for the cancelled one to end on the server.
  auto count = query(*db, "SELECT count(*) FROM marks");
  ASSERT_TRUE(count.ok()) << count.error().Message();
  EXPECT_EQ(*count->Int64(0, 0), 0);
}

// A server that accepts the connection and then says nothing: without a connect_timeout the
// connection waits for ever, but a cancelled request must not.
TEST_F(DatabaseTest, ARequestWaitingForAConnectionEndsWhenCancelled) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so bind picks a free one; getsockname reads it back for the connection
  // string, in network byte order.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  Database db(
      {"host=127.0.0.1 sslmode=disable port=" + std::to_string(ntohs(address.sin_port)), 1});
  CancelSource source;
  std::optional<Result<Rows>> rows;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> { rows = co_await db.Query(source.Context(), "SELECT 1"); },
      asio::detached);
  for (int i = 0; i < 10; ++i)
    io_.poll();
  // The listener is a blocking socket, so accept waits for the connection that the polls have
  // begun. Nothing is ever written to it, which leaves the client in its handshake.
  const int accepted = ::accept(listener, nullptr, nullptr);  // the pool is connecting now
  ASSERT_GE(accepted, 0);
  for (int i = 0; i < 10; ++i)
    io_.poll();
  // Without this check, a request that had failed by itself would pass for one ended by the
  // cancel.
  EXPECT_FALSE(rows.has_value());
  source.Cancel();
  while (!rows)
    io_.run_one();
  EXPECT_FALSE(rows->ok());
  ::close(accepted);
  ::close(listener);
}

TEST_F(DatabaseTest, AConnectionEndedByTheServerIsReplacedBeforeUse) {
  auto db = open(1);
  auto first = query(*db, "SELECT pg_backend_pid()");
  ASSERT_TRUE(first.ok());
  const std::string pid(first->Text(0, 0));
  // Ends with SQLSTATE 57P01 on our connection, as a server restart does on every connection.
  auto terminated =
      pgtest::QueryValue(url(), "SELECT pg_terminate_backend(" + pid + ", 10000)::text");
  ASSERT_TRUE(terminated.ok()) << terminated.error().Message();
  ASSERT_EQ(*terminated, "true");
  auto second = query(*db, "SELECT pg_backend_pid()");
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_NE(second->Text(0, 0), pid);
}

TEST_F(DatabaseTest, AStatementWaitingForALockHoldsUpNoOtherStatement) {
  // One kept connection, so that the others must find a way around the waiting statement.
  Database db({url() + " application_name=lock_waiter", 1, 2});
  ASSERT_TRUE(query(db, "CREATE TABLE locked (id int PRIMARY KEY, v int)").ok());
  ASSERT_TRUE(query(db, "INSERT INTO locked VALUES (1, 0), (2, 0)").ok());
  pgtest::Session holder(url());
  ASSERT_TRUE(holder.Exec("BEGIN").ok());
  ASSERT_TRUE(holder.Exec("UPDATE locked SET v = v + 1 WHERE id = 1").ok());

  std::optional<Result<Rows>> waiting;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        waiting = co_await db.Query(CallContext(), "UPDATE locked SET v = v + 10 WHERE id = 1");
      },
      asio::detached);
  for (int i = 0; i < 10; ++i)
    io_.poll();
  ASSERT_TRUE(pgtest::AwaitLockWait(url()));
  // Past the stall threshold for certain.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  auto read = query(db, "SELECT v FROM locked WHERE id = 1");
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(read->Text(0, 0), "0");
  auto otherRow = query(db, "UPDATE locked SET v = 5 WHERE id = 2");
  ASSERT_TRUE(otherRow.ok()) << otherRow.error().Message();
  EXPECT_FALSE(waiting.has_value()) << "the lock is still held";

  ASSERT_TRUE(holder.Exec("COMMIT").ok());
  while (!waiting)
    io_.run_one();
  ASSERT_TRUE(waiting->ok()) << waiting->error().Message();
  EXPECT_EQ(query(db, "SELECT v FROM locked WHERE id = 1")->Text(0, 0), "11");

  // The extra connections go away once idle; the kept one stays.
  const std::string open =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
      "application_name = 'lock_waiter'";
  EXPECT_EQ(*pgtest::QueryValue(url(), open), "3");
  asio::steady_timer idle(io_, std::chrono::milliseconds(1500));
  pgtest::Run(io_,
              [&]() -> asio::awaitable<void> { co_await idle.async_wait(asio::use_awaitable); }());
  awaitCount(open, "1");
}

TEST_F(DatabaseTest, StatementsOnTheSameRowsWaitInTheProcessInOrderAndOneAtATime) {
  Database::Options options{url() + " application_name=row_gate", 2, 2};
  options.statementsPerRowKey = 1;
  Database db(options);
  const auto holder = lockedRow(db);

  std::map<int, Result<Rows>> results;
  CancelSource third;
  for (int digit = 1; digit <= 5; ++digit)
    startAppend(db, digit, digit == 3 ? third.Context() : CallContext(), results);
  ASSERT_TRUE(pgtest::AwaitLockWait(url()));
  EXPECT_EQ(*pgtest::QueryValue(url(),
                                "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                "current_database() AND application_name = "
                                "'row_gate' AND wait_event_type = 'Lock'"),
            "1");
  EXPECT_EQ(db.WaitingFor("locked 1"), 4u);
  third.Cancel();
  io_.poll();
  ASSERT_EQ(results.count(3), 1u);
  EXPECT_FALSE(results.at(3).ok());
  EXPECT_EQ(db.WaitingFor("locked 1"), 3u);

  ASSERT_TRUE(holder->Exec("COMMIT").ok());
  while (results.size() < 5)
    io_.run_one();
  const std::map<int, const char*> seen{{1, "1"}, {2, "12"}, {4, "124"}, {5, "1245"}};
  for (const auto& [digit, value] : seen) {
    ASSERT_TRUE(results.at(digit).ok()) << results.at(digit).error().Message();
    EXPECT_EQ(results.at(digit)->Text(0, 0), value) << digit;
  }
  EXPECT_EQ(db.WaitingFor("locked 1"), 0u);
}

// By default two statements of a key run at once: the second is already at the server, so it
// starts as soon as the first releases the lock; the rest wait in the process.
TEST_F(DatabaseTest, TwoStatementsOnTheSameRowsWaitOnTheServerAndTheRestInTheProcess) {
  Database db({url() + " application_name=row_pair", 2, 2});
  const auto holder = lockedRow(db);

  std::map<int, Result<Rows>> results;
  for (int digit = 1; digit <= 4; ++digit)
    startAppend(db, digit, CallContext(), results);
  // Each on a connection of its own, since nothing may queue behind a write.
  awaitCount(
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
      "application_name = 'row_pair' AND "
      "wait_event_type = 'Lock'",
      "2");
  EXPECT_EQ(db.WaitingFor("locked 1"), 2u);

  ASSERT_TRUE(holder->Exec("COMMIT").ok());
  while (results.size() < 4)
    io_.run_one();
  for (const auto& [digit, rows] : results)
    ASSERT_TRUE(rows.ok()) << digit << ": " << rows.error().Message();
  // Every statement ran once, one of the two at the server first. Two let in at once run on
  // connections of their own, so which reaches the lock first is the server's race (the order
  // in the process is the test with one statement per key above).
  std::string digits(query(db, "SELECT v FROM locked WHERE id = 1")->Text(0, 0));
  ASSERT_EQ(digits.size(), 4u);
  EXPECT_TRUE(digits[0] == '1' || digits[0] == '2') << digits;
  std::sort(digits.begin(), digits.end());
  EXPECT_EQ(digits, "1234");
  EXPECT_EQ(db.WaitingFor("locked 1"), 0u);
}

// Writes that fail at their deadline while the row is locked never take effect afterwards:
// the first two were sent at once and end by the server's own timeout; the rest waited in the
// process first, were sent later than they started, and are cancelled on the server at the
// deadline, which counts from their start.
TEST_F(DatabaseTest, AWriteThatFailsAtItsDeadlineNeverTakesEffectLater) {
  Database::Options options{url() + " application_name=late_writes", 2, 2,
                            std::chrono::milliseconds(1000)};
  Database db(options);
  const auto holder = lockedRow(db);
  std::map<int, Result<Rows>> results;
  for (int digit = 1; digit <= 4; ++digit)
    startAppend(db, digit, CallContext(), results);
  while (results.size() < 4)
    io_.run_one();
  // Every one ended on the server: by its timeout, or by the cancel at the deadline.
  for (const auto& [digit, rows] : results) {
    ASSERT_FALSE(rows.ok()) << digit;
    EXPECT_EQ(rows.error().Code(), sqlstate::kQueryCanceled)
        << digit << ": " << rows.error().Message();
  }
  ASSERT_TRUE(holder->Exec("COMMIT").ok());
  awaitCount(
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
      "application_name = 'late_writes' AND state = "
      "'active'",
      "0");
  EXPECT_EQ(query(db, "SELECT v FROM locked WHERE id = 1")->Text(0, 0), "0");
}

// Submitted in the same turn as a write that waits for a lock, reads and other rows' writes
// still go elsewhere: nothing is pipelined behind a write.
TEST_F(DatabaseTest, NothingSubmittedWithAWriteWaitsBehindIt) {
  Database db({url() + " application_name=beside_writes", 2, 3});
  const auto holder = lockedRow(db);
  ASSERT_TRUE(query(db, "INSERT INTO locked VALUES (2, 0)").ok());
  std::optional<Result<Rows>> blocked;
  std::vector<Result<Rows>> others;
  auto start = [&](std::string sql, std::optional<Result<Rows>>* into) {
    asio::co_spawn(
        io_,
        [&db, &others, into, sql]() -> asio::awaitable<void> {
          auto rows = co_await db.Query(CallContext(), sql);
          if (into != nullptr) {
            into->emplace(std::move(rows));
          } else {
            others.push_back(std::move(rows));
          }
        },
        asio::detached);
  };
  start("UPDATE locked SET v = 7 WHERE id = 1 RETURNING v", &blocked);
  for (int i = 0; i < 4; ++i)
    start("SELECT v FROM locked WHERE id = 1", nullptr);
  start("UPDATE locked SET v = v + 1 WHERE id = 2 RETURNING v", nullptr);
  start("UPDATE locked SET v = v + 1 WHERE id = 2 RETURNING v", nullptr);
  asio::steady_timer limit(io_, std::chrono::seconds(10));
  bool late = false;
  limit.async_wait([&](boost::system::error_code ec) { late = !ec; });
  while (others.size() < 6 && !late)
    io_.run_one();
  limit.cancel();
  ASSERT_EQ(others.size(), 6u) << "statements waited behind the locked write";
  for (const auto& rows : others)
    ASSERT_TRUE(rows.ok()) << rows.error().Message();
  EXPECT_FALSE(blocked.has_value());
  ASSERT_TRUE(holder->Exec("COMMIT").ok());
  while (!blocked)
    io_.run_one();
  ASSERT_TRUE(blocked->ok()) << blocked->error().Message();
  EXPECT_EQ(query(db, "SELECT v FROM locked WHERE id = 2")->Text(0, 0), "2");
}

// A write whose server stops answering is cancelled at its deadline; when the cancel brings no
// answer either, its error says that nobody knows whether it took effect.
TEST_F(DatabaseTest, AWriteWithoutAnAnswerAfterItsCancelEndsInDoubt) {
  Database db({url(), 1, 0, std::chrono::milliseconds(1000)});
  ASSERT_TRUE(query(db, "CREATE TABLE t (v int)").ok());
  const auto stopped = stopBackend(db);
  if (!stopped) GTEST_SKIP() << "cannot signal the server's processes";
  const pid_t backend = stopped->pid;
  auto hung = query(db, "INSERT INTO t VALUES (1)");
  ASSERT_FALSE(hung.ok());
  EXPECT_NE(hung.error().Message().find("whether it took effect is unknown"), std::string::npos)
      << hung.error().Message();
  auto next = query(db, "SELECT pg_backend_pid()");
  ASSERT_TRUE(next.ok()) << next.error().Message();
  EXPECT_NE(*next->Int64(0, 0), backend);
}

class TransactionTest : public DatabaseTest {
 protected:
  std::shared_ptr<Transaction> begin(Database& db, CallContext context = {}) {
    auto begun = pgtest::Run(io_, [&]() -> asio::awaitable<Result<std::shared_ptr<Transaction>>> {
      co_return co_await db.Begin(context);
    }());
    EXPECT_TRUE(begun.ok()) << begun.error().Message();
    return begun.ok() ? *begun : nullptr;
  }
  Result<Rows> queryIn(Database& db, const std::shared_ptr<Transaction>& tx, std::string sql,
                       std::string rowKey = "") {
    return pgtest::Run(io_, [&]() -> asio::awaitable<Result<Rows>> {
      co_return co_await db.Query(CallContext().WithUnit(tx), sql, {}, rowKey);
    }());
  }
  Result<std::vector<Rows>> commit(const std::shared_ptr<Transaction>& tx,
                                   std::vector<Transaction::Step> steps = {}) {
    return pgtest::Run(io_, [&]() -> asio::awaitable<Result<std::vector<Rows>>> {
      co_return co_await tx->Commit(CallContext(), std::move(steps));
    }());
  }
  void rollback(const std::shared_ptr<Transaction>& tx) {
    pgtest::Run(io_, [&]() -> asio::awaitable<void> { co_await tx->Rollback(); }());
  }
  std::string count(Database& db) {
    auto rows = query(db, "SELECT count(*) FROM t");
    return rows.ok() ? std::string(rows->Text(0, 0)) : rows.error().Message();
  }
};

TEST_F(TransactionTest, QueriesOfItsContextJoinItAndCommitTogether) {
  Database db({url(), 2, 2});
  ASSERT_TRUE(query(db, "CREATE TABLE t (v int)").ok());
  auto tx = begin(db);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(queryIn(db, tx, "INSERT INTO t VALUES (1)").ok());
  // A row key is no queue for a transaction's statements: it holds its locks until it ends.
  ASSERT_TRUE(queryIn(db, tx, "INSERT INTO t VALUES (2)", "t").ok());
  EXPECT_EQ(count(db), "0");
  auto inside = queryIn(db, tx, "SELECT count(*) FROM t");
  ASSERT_TRUE(inside.ok()) << inside.error().Message();
  EXPECT_EQ(inside->Text(0, 0), "2");
  std::vector<Transaction::Step> last;
  last.push_back({"INSERT INTO t VALUES (3) RETURNING v", {}});
  auto committed = commit(tx, std::move(last));
  ASSERT_TRUE(committed.ok()) << committed.error().Message();
  ASSERT_EQ(committed->size(), 1u);
  EXPECT_EQ((*committed)[0].Text(0, 0), "3");
  EXPECT_FALSE(tx->Open());
  EXPECT_EQ(count(db), "3");
}

TEST_F(TransactionTest, WhatDoesNotCommitLeavesNothing) {
  Database db({url(), 1, 1});
  ASSERT_TRUE(query(db, "CREATE TABLE t (v int PRIMARY KEY)").ok());
  {
    auto tx = begin(db);
    ASSERT_TRUE(queryIn(db, tx, "INSERT INTO t VALUES (1)").ok());
    rollback(tx);
    EXPECT_FALSE(tx->Open());
  }
  {
    auto tx = begin(db);
    ASSERT_TRUE(queryIn(db, tx, "INSERT INTO t VALUES (2)").ok());
  }  // dropped
  {
    // A step that fails undoes the ones before it, in the same commit.
    auto tx = begin(db);
    ASSERT_TRUE(queryIn(db, tx, "INSERT INTO t VALUES (3)").ok());
    std::vector<Transaction::Step> last;
    last.push_back({"INSERT INTO t VALUES (3)", {}});
    auto committed = commit(tx, std::move(last));
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error().Code(), sqlstate::kUniqueViolation) << committed.error().Message();
  }
  {
    auto tx = begin(db);
    EXPECT_FALSE(queryIn(db, tx, "SELECT 1/0").ok());
    EXPECT_FALSE(queryIn(db, tx, "INSERT INTO t VALUES (4)").ok());
    EXPECT_FALSE(commit(tx).ok());
  }
  EXPECT_EQ(count(db), "0");
  // The one connection went back to the pool, or was replaced.
  EXPECT_TRUE(query(db, "INSERT INTO t VALUES (5)").ok());
  EXPECT_EQ(count(db), "1");
}

// Cancelled, or past its deadline, while a statement waits for a lock: the transaction never
// commits, even once the lock is free.
// A transaction's statements share one pipeline segment, its commit the sync point that ends it:
// whatever ends a transaction, the connection it goes back on carries nothing of it.
TEST_F(TransactionTest, ItsConnectionGoesBackWithNothingOfItLeftOpen) {
  Database db({url(), 1, 0});
  ASSERT_TRUE(query(db, "CREATE TABLE t (v int PRIMARY KEY)").ok());
  auto elsewhere = [this] { return *pgtest::QueryValue(url(), "SELECT count(*) FROM t"); };
  auto backend = [&] {
    auto pid = query(db, "SELECT pg_backend_pid()");
    return pid.ok() ? std::string(pid->Text(0, 0)) : pid.error().Message();
  };
  const std::string first = backend();
  {
    // Failed: the sync point alone rolls it back, on the same connection.
    auto tx = begin(db);
    ASSERT_TRUE(queryIn(db, tx, "INSERT INTO t VALUES (1)").ok());
    auto twice = queryIn(db, tx, "INSERT INTO t VALUES (1)");
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().Code(), sqlstate::kUniqueViolation) << twice.error().Message();
    rollback(tx);
  }
  EXPECT_EQ(backend(), first);
  ASSERT_TRUE(query(db, "INSERT INTO t VALUES (2)").ok());
  EXPECT_EQ(elsewhere(), "1") << "a statement after it commits on its own";
  {
    // Undone with every statement a success: without its connection.
    auto tx = begin(db);
    ASSERT_TRUE(queryIn(db, tx, "INSERT INTO t VALUES (3)").ok());
    rollback(tx);
  }
  EXPECT_EQ(elsewhere(), "1");
  {
    // Committed by the sync point alone; several statements travel together and see each other.
    auto tx = begin(db);
    auto both = pgtest::Run(io_, [&]() -> asio::awaitable<Result<std::vector<Rows>>> {
      std::vector<Transaction::Step> steps;
      steps.push_back({"INSERT INTO t VALUES (4) RETURNING v", {}});
      steps.push_back({"SELECT count(*) FROM t", {}});
      co_return co_await db.Query(CallContext().WithUnit(tx), std::move(steps));
    }());
    ASSERT_TRUE(both.ok()) << both.error().Message();
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ((*both)[0].Text(0, 0), "4");
    EXPECT_EQ((*both)[1].Text(0, 0), "2");
    EXPECT_EQ(elsewhere(), "1");
    auto committed = commit(tx);
    ASSERT_TRUE(committed.ok()) << committed.error().Message();
    EXPECT_TRUE(committed->empty());
  }
  EXPECT_EQ(elsewhere(), "2");
  EXPECT_EQ(query(db, "SELECT string_agg(v::text, ',' ORDER BY v) FROM t")->Text(0, 0), "2,4");
}

TEST_F(TransactionTest, ATransactionCutWhileWaitingForALockIsUndone) {
  Database db({url() + " application_name=cut_tx", 2, 2, std::chrono::milliseconds(1000)});
  const auto holder = lockedRow(db);
  ASSERT_TRUE(query(db, "CREATE TABLE t (v int)").ok());
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "past its deadline");
    CancelSource source;
    auto tx = begin(db, source.Context());
    ASSERT_TRUE(queryIn(db, tx, "INSERT INTO t VALUES (1)").ok());
    std::optional<Result<Rows>> waiting;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          waiting = co_await db.Query(source.Context().WithUnit(tx),
                                      "UPDATE locked SET v = 9 WHERE id = 1");
        },
        asio::detached);
    for (int i = 0; i < 10; ++i)
      io_.poll();
    ASSERT_TRUE(pgtest::AwaitLockWait(url()));
    if (cancel) source.Cancel();
    while (!waiting)
      io_.run_one();
    EXPECT_FALSE(waiting->ok());
    EXPECT_FALSE(commit(tx).ok());
  }
  ASSERT_TRUE(holder->Exec("COMMIT").ok());
  awaitCount(
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
      "application_name = 'cut_tx' AND "
      "state <> 'idle'",
      "0");
  EXPECT_EQ(query(db, "SELECT v FROM locked WHERE id = 1")->Text(0, 0), "0");
  EXPECT_EQ(count(db), "0");
}

TEST_F(DatabaseTest, StatementsEndAtTheirTimeoutAndAStoppedBackendIsLeftBehind) {
  Database db({url(), 1, 1, std::chrono::milliseconds(1000)});
  auto setting = query(db, "SELECT current_setting('statement_timeout')");
  ASSERT_TRUE(setting.ok()) << setting.error().Message();
  EXPECT_EQ(setting->Text(0, 0), "1s");
  auto slow = query(db, "SELECT pg_sleep(5)");
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().Code(), sqlstate::kQueryCanceled) << slow.error().Message();

  const auto stopped = stopBackend(db);
  if (!stopped) GTEST_SKIP() << "cannot signal the server's processes";
  const pid_t backend = stopped->pid;
  auto hung = query(db, "SELECT 1");
  ASSERT_FALSE(hung.ok());
  EXPECT_NE(hung.error().Message().find("timed out"), std::string::npos) << hung.error().Message();
  // The stopped backend's connection was given up: another one answers meanwhile.
  auto next = query(db, "SELECT pg_backend_pid()");
  ASSERT_TRUE(next.ok()) << next.error().Message();
  EXPECT_NE(*next->Int64(0, 0), backend);
}

TEST(DatabaseBackoff, ConnectAttemptsToARefusingServerBackOff) {
  // A server that accepts every connection and closes it at once.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::atomic<bool> stop{false};
  // Written by the server thread alone and read after join, so it needs no lock.
  std::vector<std::chrono::steady_clock::time_point> attempts;
  std::thread server([&] {
    while (!stop) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      attempts.push_back(std::chrono::steady_clock::now());
      ::close(fd);
    }
  });
  asio::io_context io;
  Database db({"host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) +
                   " sslmode=disable connect_timeout=5",
               1, 1});
  for (int i = 0; i < 6; ++i) {
    auto refused = pgtest::Run(io, [&]() -> asio::awaitable<Result<Rows>> {
      co_return co_await db.Query(CallContext(), "SELECT 1");
    }());
    // EXPECT rather than ASSERT: returning early would destroy a thread that has not been joined,
    // which terminates the program.
    EXPECT_FALSE(refused.ok());
  }
  stop = true;
  server.join();
  ::close(listener);
  // One attempt per statement, each after at least half of the doubling step: 50 ms, 100 ms...
  ASSERT_EQ(attempts.size(), 6u);
  // The five gaps are checked against steps of 50, 100, 200, 400 and 800 ms, so they must last at
  // least 25, 50, 100, 200 and 400 ms. Half a step is the lower bound, which leaves room for a
  // varying delay.
  auto step = std::chrono::milliseconds(50);
  for (std::size_t i = 1; i < attempts.size(); ++i, step *= 2)
    EXPECT_GE(attempts[i] - attempts[i - 1], step / 2) << "attempt " << i + 1;
}

TEST(DatabaseRestart, StatementsFailWhileTheServerIsDownAndWorkOnceItIsBack) {
  // The test stops and restarts the server, so it needs one of its own. Declared before db, the
  // cluster outlives the pool.
  pgtest::PrivateCluster cluster;
  ASSERT_TRUE(cluster.Start());
  asio::io_context io;
  Database db({cluster.Url(), 2});
  auto query = [&]() {
    return pgtest::Run(io, [&]() -> asio::awaitable<Result<Rows>> {
      co_return co_await db.Query(CallContext(), "SELECT 1");
    }());
  };
  // Open both connections.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(query().ok());

  ASSERT_TRUE(cluster.Stop());
  // One statement more than the pool has connections, so failures go on after the old connections
  // are used up. Each has to return an error with a message instead of hanging.
  for (int i = 0; i < 3; ++i) {
    auto down = query();
    ASSERT_FALSE(down.ok());
    EXPECT_FALSE(down.error().Message().empty());
  }

  ASSERT_TRUE(cluster.Start());
  // The first statement after the restart must already succeed, although the failed ones before it
  // came from a server that was down.
  for (int i = 0; i < 3; ++i) {
    auto back = query();
    ASSERT_TRUE(back.ok()) << back.error().Message();
  }
  auto stats = pgtest::Run(io, db.ThreadStats());
  // The pool may still be refilling, so one open connection is enough, but open and connecting
  // ones together must stay within the limit of two.
  EXPECT_GE(stats.open, 1);
  EXPECT_LE(stats.open + stats.connecting, 2);
}

TEST(DatabaseStartUp, RunBlockingWorksWithoutAnIoThread) {
  if (pgtest::AdminUrl().empty()) GTEST_SKIP() << "QUORREL_TEST_DATABASE_URL is not set";
  Database db({pgtest::AdminUrl(), 2});
  std::int64_t seen = 0;
  // The caller passes a coroutine and no io_context, and has its result when the call returns;
  // that is what makes it fine to capture `seen` by reference and read it right afterwards.
  auto ran = db.RunBlocking([&]() -> asio::awaitable<Result<void>> {
    auto rows = co_await db.Query(CallContext(), "SELECT 41 + 1");
    if (!rows) co_return rows.error();
    seen = *rows->Int64(0, 0);
    co_return Result<void>();
  });
  ASSERT_TRUE(ran.ok()) << ran.error().Message();
  EXPECT_EQ(seen, 42);
  // A failure to connect comes back as the coroutine's error through the same call.
  Database refusing({"host=127.0.0.1 port=1 sslmode=disable", 1});
  auto refused = refusing.RunBlocking(
      [&]() -> asio::awaitable<Result<void>> { co_return co_await refusing.Ping(CallContext()); });
  EXPECT_FALSE(refused.ok());
}

}  // namespace
}  // namespace quorrel::pg
