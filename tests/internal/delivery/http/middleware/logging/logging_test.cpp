/*
 * Runs request logging and the access log behind a real test server and checks what reaches the
 * logger. CapturingLogger keeps structured entries and plain lines in memory, and the tests take
 * them out after each reply. The chain order matters: the access log stands outside request
 * logging, so its line comes after the entry, and a route registered before request logging joins
 * gets only the line. The timing tests replace the clock with one that handlers move by hand, so
 * latencies are exact and the number of clock readings can be counted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "internal/delivery/http/middleware/logging/logging.hpp"
#include "platform/web/recovery.hpp"
#include "tests/support/http/http_client.hpp"
#include "tests/support/http/test_server.hpp"

namespace quorrel::middleware {
namespace {

using boost::asio::awaitable;

// Owns copies of the message and values, because the pointer and the view passed to Write need not
// outlive that call.
struct Written {
  logging::Level level;
  std::string message;
  std::map<std::string, logging::FieldValue::Storage> fields;
};

// Keeps every entry instead of writing it.
class CapturingLogger final : public logging::Logger {
 public:
  // Lets through Info and the levels ordered before it.
  bool IsEnabled(logging::Level level) const override { return level <= logging::Level::Info; }
  void Write(logging::Level level, const logging::LogFields* fields,
             std::string_view message) override {
    // The copy is built before the lock is taken, so the mutex covers only the two appends.
    Written w{level, std::string(message), {}};
    if (fields) {
      // emplace keeps the first value of a repeated key, so the size of the map counts distinct
      // keys.
      for (const auto& f : *fields)
        w.fields.emplace(f.key, f.value.Stored());
    }
    // Both lists change under one lock, so the order in written_ agrees with the order of the
    // entries.
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(w));
    written_.push_back("entry");
  }
  void WritePlain(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    written_.emplace_back(text);
  }
  std::vector<Written> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Leaves an empty list behind, so the next call returns only what was written since. written_
    // is not touched; a test that uses both lists has to take both.
    return std::exchange(entries_, {});
  }
  // Everything written in order: "entry" for an entry, the text of a plain write.
  std::vector<std::string> TakeWritten() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(written_, {});
  }

 private:
  // Guards both lists: the server writes them while the test body takes from them.
  std::mutex mutex_;
  std::vector<Written> entries_;
  std::vector<std::string> written_;
};

// A missing field and one of another type give marker texts, so neither can be mistaken for a
// field that is present but empty, as user_agent may be.
std::string text(const Written& w, const std::string& key) {
  auto it = w.fields.find(key);
  if (it == w.fields.end()) return "<absent>";
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  return "<not text>";
}

class LoggingMiddlewareTest : public ::testing::Test {
 protected:
  // Each test gets its own server. The setup lambda captures the local cfg by reference, so it has
  // to run before SetUp returns.
  void SetUp() override {
    auto cfg = std::make_shared<config::Config>();
    cfg->Environment = config::Environment::Staging;
    server_ = std::make_unique<web::testing::TestServer>([&](web::Engine& e) {
      e.Use(LoggingMiddleware(logger_, cfg));
      e.GET("/status/:code", {[](web::RequestContext& ctx) -> awaitable<void> {
              // The status comes from the path, so /status/404 answers 404. std::stoi throws on
              // text that is not a number, so tests must ask for numeric codes.
              ctx.AbortWithStatus(std::stoi(std::string(ctx.Param("code"))));
              co_return;
            }});
    });
  }
  // Declared before the server, so it is destroyed after it.
  std::shared_ptr<CapturingLogger> logger_ = std::make_shared<CapturingLogger>();
  std::unique_ptr<web::testing::TestServer> server_;
};

TEST_F(LoggingMiddlewareTest, LevelFollowsStatus) {
  // The cases sit on both sides of the limits: 399 is still Info and 400 a Warning, 499 is a
  // Warning and 500 an Error.
  struct Case {
    int status;
    logging::Level level;
  } cases[] = {
      {200, logging::Level::Info},    {201, logging::Level::Info},
      {301, logging::Level::Info},    {399, logging::Level::Info},
      {400, logging::Level::Warning}, {401, logging::Level::Warning},
      {404, logging::Level::Warning}, {499, logging::Level::Warning},
      {500, logging::Level::Error},   {503, logging::Level::Error},
  };
  test_support::HttpClient client(server_->Port());
  for (const Case& c : cases) {
    auto r = client.Request("GET", "/status/" + std::to_string(c.status));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, c.status);
    auto entries = logger_->Take();
    // One request gives exactly one entry. Take emptied the list, so entries from earlier cases
    // cannot be counted here.
    ASSERT_EQ(entries.size(), 1u) << c.status;
    EXPECT_EQ(entries[0].level, c.level) << c.status;
    EXPECT_EQ(entries[0].message, "HTTP Request");
    EXPECT_EQ(std::get<std::int64_t>(entries[0].fields.at("status")), c.status);
  }
}

TEST_F(LoggingMiddlewareTest, Fields) {
  test_support::HttpClient client(server_->Port());
  // The query has to appear in the path field as it was sent: %20 stays encoded and "c" gets no
  // equals sign.
  ASSERT_TRUE(client.Request("GET", "/status/200?a=%20b&c", {{"User-Agent", "agent/2"}}));
  // With two addresses in X-Forwarded-For the first is logged as the client. The first request has
  // no such header and shows the address of the connection.
  ASSERT_TRUE(client.Request("GET", "/status/200", {{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}}));
  auto entries = logger_->Take();
  ASSERT_EQ(entries.size(), 2u);
  const Written& first = entries[0];
  // The status and the nine text fields checked below make ten, so a field added to the entry
  // breaks this on purpose.
  EXPECT_EQ(first.fields.size(), 10u);
  EXPECT_EQ(text(first, "service"), "quorrel-app");
  EXPECT_EQ(text(first, "environment"), "staging");
  EXPECT_EQ(text(first, "version"), "1.0.0");
  EXPECT_EQ(text(first, "method"), "GET");
  EXPECT_EQ(text(first, "path"), "/status/200?a=%20b&c");
  EXPECT_EQ(text(first, "client_ip"), "127.0.0.1");
  EXPECT_EQ(text(first, "user_agent"), "agent/2");
  // The bytes C2 B5 are the micro sign in UTF-8. The anchors make the partial match cover the
  // whole text.
  EXPECT_TRUE(::testing::internal::RE::PartialMatch(
      text(first, "latency"), ::testing::internal::RE("^[0-9.]+(ns|\xC2\xB5s|ms|s)$")))
      << text(first, "latency");
  EXPECT_TRUE(::testing::internal::RE::PartialMatch(
      text(first, "timestamp"),
      ::testing::internal::RE(
          "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})$")))
      << text(first, "timestamp");

  const Written& second = entries[1];
  EXPECT_EQ(text(second, "path"), "/status/200");
  EXPECT_EQ(text(second, "client_ip"), "203.0.113.7");
  // A request without a User-Agent still has the field, with empty text; an absent one would read
  // "<absent>".
  EXPECT_EQ(text(second, "user_agent"), "");
}

TEST(AccessLog, WritesItsLineThroughTheLoggerAfterTheRequestEntry) {
  auto logger = std::make_shared<CapturingLogger>();
  auto cfg = std::make_shared<config::Config>();
  web::testing::TestServer server([&](web::Engine& e) {
    // A route takes the global chain as it stands when the route is registered. Moving the two Use
    // calls or the /refused route would change which requests get an entry.
    e.Use(AccessLog(logger));
    // Registered before request logging joins the global chain, like a request that CORS ends.
    e.GET("/refused", {[](web::RequestContext& ctx) -> awaitable<void> {
            ctx.AbortWithStatus(403);
            co_return;
          }});
    e.Use(LoggingMiddleware(logger, cfg));
    e.GET("/tea", {[](web::RequestContext& ctx) -> awaitable<void> {
            // Errors added to the context do not change the status; they follow the access line as
            // numbered lines, here "Error #01: kettle cold".
            ctx.AddError("kettle cold");
            ctx.Status(418);
            co_return;
          }});
  });
  test_support::HttpClient client(server.Port());
  ASSERT_TRUE(client.Request("GET", "/tea?cup=1"));
  std::vector<std::string> written = logger->TakeWritten();
  // Request logging is the inner of the two, so its entry is written on the way out before the
  // access log writes its line.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], "entry");
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      written[1],
      ::testing::internal::RE("\\[web\\] [0-9]{4}/[0-9]{2}/[0-9]{2} - [0-9:]{8} \\| 418 "
                              "\\| +[0-9.]+[^ ]+ \\| +127\\.0\\.0\\.1 \\| GET +"
                              "\"/tea\\?cup=1\"\nError #01: kettle cold\n")))
      << written[1];

  ASSERT_TRUE(client.Request("GET", "/refused"));
  written = logger->TakeWritten();
  // /refused passed only through the access log, so there is a plain line and no entry.
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].find("| 403 |"), std::string::npos) << written[0];
}

// A clock that moves only when a handler says so, counting how often it is read.
std::atomic<std::int64_t> fakeNanos{1'000'000'000};
// The tests set both counters to zero before a request, so the values afterwards belong to that
// request alone.
std::atomic<int> monotonicReads{0};
std::atomic<int> wallReads{0};
std::chrono::steady_clock::time_point fakeMonotonic() {
  ++monotonicReads;
  // Only differences matter: a start of 1,000,000,000 ns and an end of 1,001,500,000 ns give 1.5
  // ms.
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(fakeNanos.load()));
}
timeutil::ZonedTime fakeWall() {
  ++wallReads;
  // The offset of 3600 seconds makes midnight UTC read 01:00:00 in the access line and
  // 01:00:00+01:00 in the timestamp.
  return timeutil::ZonedTime::FromUnix(1767225600, 0, 3600);  // 2026-01-01 00:00:00 UTC
}
// Must be given to both middlewares; one left on its default clock would escape the counting and
// the exact latencies.
const RequestClock kFakeClock{fakeMonotonic, fakeWall};

// Takes 1.5 ms of the fake clock and records `status`; the chain goes on.
web::RequestHandler takes1500us(int status) {
  // The status is captured by value because the handler is run long after this function has
  // returned.
  return [status](web::RequestContext& ctx) -> awaitable<void> {
    fakeNanos += 1'500'000;
    ctx.Status(status);
    co_return;
  };
}

// If each middleware timed the request for itself there would be four monotonic and two wall
// readings. Two and one prove that they share them, and so report the same latency.
TEST(RequestTiming, EntryAndAccessLineShareOneStartAndOneEndReading) {
  auto logger = std::make_shared<CapturingLogger>();
  auto cfg = std::make_shared<config::Config>();
  web::testing::TestServer server([&](web::Engine& e) {
    e.Use(AccessLog(logger, kFakeClock));
    // Recovery stands inside the access log, so an exception has become a 500 by the time the line
    // is written. It stands outside request logging, which the exception passes through without an
    // entry being written.
    e.Use(web::RecoveryMiddleware());
    // Registered before request logging joins the global chain, like a request that CORS ends.
    e.GET("/refused", {takes1500us(403)});
    e.Use(LoggingMiddleware(logger, cfg, kFakeClock));
    e.GET("/tea", {takes1500us(418)});
    // The first handler has already recorded 200 when the second one throws, so the 500 expected
    // below also shows that recovery replaces that status.
    e.GET("/panic", {takes1500us(200), [](web::RequestContext&) -> awaitable<void> {
                       throw std::runtime_error("handler failed");
                       // Never reached, but it makes the lambda a coroutine. Without it the lambda
                       // would be a plain function that throws when called, not when awaited.
                       co_return;
                     }});
  });
  struct Case {
    const char* path;
    int status;
    bool entry;  // whether the request came back through request logging
  } cases[] = {{"/tea", 418, true}, {"/refused", 403, false}, {"/panic", 500, false}};
  test_support::HttpClient client(server.Port());
  for (const Case& c : cases) {
    monotonicReads = 0;
    wallReads = 0;
    auto r = client.Request("GET", c.path);
    ASSERT_TRUE(r) << c.path;
    ASSERT_EQ(r->status, c.status) << c.path;
    // Holds without an entry too: when request logging is not on the route or is left by an
    // exception, the access log still gets its end reading, and only one.
    EXPECT_EQ(monotonicReads, 2) << c.path;
    EXPECT_EQ(wallReads, 1) << c.path;

    std::vector<std::string> written = logger->TakeWritten();
    std::vector<Written> entries = logger->Take();
    ASSERT_EQ(written.size(), c.entry ? 2u : 1u) << c.path;
    // The access line is the last thing written, with or without an entry before it.
    const std::string& line = written.back();
    // A search with rfind limited to position 0 tests for a prefix.
    EXPECT_EQ(line.rfind("[web] 2026/01/01 - 01:00:00 | " + std::to_string(c.status) + " |", 0), 0u)
        << line;
    EXPECT_NE(line.find("|         1.5ms |"), std::string::npos) << line;
    if (!c.entry) continue;
    EXPECT_EQ(written[0], "entry");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(text(entries[0], "latency"), "1.5ms");
    EXPECT_EQ(text(entries[0], "timestamp"), "2026-01-01T01:00:00+01:00");
  }
}

// With no access log outside it, request logging has to take the start and end readings itself,
// and the counts stay at two and one.
TEST(RequestTiming, RequestLoggingAloneTimesTheRestOfTheChain) {
  auto logger = std::make_shared<CapturingLogger>();
  auto cfg = std::make_shared<config::Config>();
  web::testing::TestServer server([&](web::Engine& e) {
    e.Use(LoggingMiddleware(logger, cfg, kFakeClock));
    e.GET("/created", {takes1500us(201)});
  });
  monotonicReads = 0;
  wallReads = 0;
  test_support::HttpClient client(server.Port());
  ASSERT_TRUE(client.Request("GET", "/created"));
  EXPECT_EQ(monotonicReads, 2);
  EXPECT_EQ(wallReads, 1);
  std::vector<Written> entries = logger->Take();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(entries[0].fields.at("status")), 201);
  EXPECT_EQ(text(entries[0], "latency"), "1.5ms");
  EXPECT_EQ(text(entries[0], "timestamp"), "2026-01-01T01:00:00+01:00");
  // Only the entry is there: request logging writes no plain line of its own.
  EXPECT_EQ(logger->TakeWritten(), std::vector<std::string>{"entry"});
}

}  // namespace
}  // namespace quorrel::middleware
