// Each user's own day, end to end: the real binary at TZ=UTC on a database whose own TimeZone is
// Pacific/Kiritimati (a day ahead of UTC for most of it), users registered in zones from -11 to
// +14, and the settings routes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/decoder.hpp"
#include "platform/json/value.hpp"
#include "tests/support/http/api_calls.hpp"
#include "tests/support/http/api_server.hpp"
#include "tests/support/pg/pg_testing.hpp"
#include "tests/support/zones/local_date.hpp"

namespace quorrel {
namespace {

using json::Value;
using test_support::ApiServer;
using test_support::HttpResponse;
using test_support::IntField;
using test_support::LocalDateAround;
using test_support::ParseJson;
using test_support::TextField;

// Checks that a counter's "today" follows the zone stored for its user, and that zones are
// validated both at registration and when changed later. The suite starts one server on one fresh
// database and registers a table of users once; the tests share these and send requests with each
// user's token. Because the state is shared, one user is set aside for the test that changes a
// zone, and the calendar test skips it. Where an answer alone is not proof enough, the tests query
// the database directly.
struct User {
  std::string zone;  // empty: registered without one
  std::int64_t id = 0;
  std::string token = {};
  bool nullZone = false;  // registered with a null zone, which is none
};

class TimeZoneE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a database URL nothing is created, and the null server later makes SetUp skip each
    // test.
    if (pgtest::AdminUrl().empty()) return;
    database = std::make_unique<pgtest::FreshDatabase>(pgtest::AdminUrl());
    // The database's own zone, which no answer may depend on.
    auto zoned = pgtest::Exec(pgtest::AdminUrl(), "ALTER DATABASE " + database->Name() +
                                                      " SET TimeZone = 'Pacific/Kiritimati'");
    ASSERT_TRUE(zoned.ok()) << zoned.error().Message();
    ApiServer::Options options;
    // The process runs in UTC while its database defaults to Kiritimati, so a date taken from
    // either default instead of the user's zone is wrong for part of the day.
    options.environment = {
        {"JWT_SECRET", "zones-secret"}, {"DATABASE_URL", database->Url()}, {"TZ", "UTC"}};
    // Started only after the ALTER DATABASE, since PostgreSQL applies such a setting to sessions
    // opened afterwards.
    server = std::make_unique<ApiServer>(options);
    // One registration each, at once: each costs a password hash.
    users = {{""},
             {"UTC"},
             {"Pacific/Kiritimati"},
             {"Pacific/Pago_Pago"},
             {"Asia/Kolkata"},
             {"America/St_Johns"},
             {.zone = "", .nullZone = true},
             {"Europe/Berlin"}};
    std::vector<std::thread> registrations;
    for (std::size_t i = 0; i < users.size(); ++i) {
      // Each thread writes only its own element, so no lock is needed, but the vector must not
      // grow or shrink until the joins below. The index is captured by value because the loop goes
      // on changing it.
      registrations.emplace_back([i] {
        User& user = users[i];
        std::string body = R"({"username":"zone)" + std::to_string(i) + R"(","email":"zone)" +
                           std::to_string(i) + R"(@example.com","password":"secret12")";
        // An empty zone leaves the field out altogether, which is a different request from the
        // explicit null on the next line.
        if (!user.zone.empty()) body += R"(,"time_zone":")" + user.zone + "\"";
        if (user.nullZone) body += R"(,"time_zone":null)";
        body += "}";
        HttpResponse response = call(nullptr, "POST", "/api/v1/auth/register", body);
        if (response.status != 201) {
          // The return ends this registration only; its user keeps id 0 and an empty token.
          ADD_FAILURE() << "registration in " << user.zone << ": " << response.body;
          return;
        }
        Value answer = ParseJson(response.body);
        user.id = IntField(*answer.Find("user"), "id");
        user.token = TextField(answer, "token");
      });
    }
    // The joins must come before the tests read ids and tokens, and destroying a thread that is
    // still joinable would terminate the program.
    for (auto& registration : registrations)
      registration.join();
  }
  static void TearDownTestSuite() {
    // The server goes before the database it is connected to. After a skipped suite both pointers
    // are null and the resets do nothing.
    server.reset();
    database.reset();
  }
  void SetUp() override {
    if (!server) GTEST_SKIP() << "QUORREL_TEST_DATABASE_URL is not set";
  }

  static HttpResponse call(const User* user, std::string_view method, std::string_view target,
                           std::string_view body = {}) {
    return test_support::CallAs(server->Port(), user ? user->token : "", method, target, body);
  }

  // The user whose zone the settings test changes.
  static const User& mover() { return users.back(); }

  // An error comes back as text, so a comparison with an expected value fails and shows the
  // message.
  static std::string sql(const std::string& statement) {
    auto value = pgtest::QueryValue(database->Url(), statement);
    return value ? *value : "<error: " + value.error().Message() + ">";
  }

  static inline std::unique_ptr<pgtest::FreshDatabase> database;
  static inline std::unique_ptr<ApiServer> server;
  static inline std::vector<User> users;
};

// Every user sees today's amount under their own local date: the increment's date, the
// counter's and the list's today, and the first day of the daily totals.
TEST_F(TimeZoneE2E, EachUserCountsTodayByTheirOwnCalendar) {
  for (const User& user : users) {
    // The settings test may already have moved this user to Tokyo, so the zone in the table cannot
    // be relied on here.
    if (&user == &mover()) continue;
    const std::string zone = user.zone.empty() ? "UTC" : user.zone;
    SCOPED_TRACE(user.zone.empty() ? "no zone" : user.zone);
    HttpResponse created = call(&user, "POST", "/api/v1/counters", R"({"name":"daily"})");
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string counter = std::to_string(IntField(ParseJson(created.body), "id"));

    HttpResponse increment;
    const std::string today = LocalDateAround(zone, [&] {
      increment =
          call(&user, "POST", "/api/v1/counters/" + counter + "/increment", R"({"value":4})");
    });
    ASSERT_EQ(increment.status, 201) << increment.body;
    // The date is the user's calendar day written as midnight with a Z, not the instant that day
    // began. At 10:30 UTC on the 5th it is 00:30 on the 6th in Kiritimati and 23:30 on the 4th in
    // Pago Pago, so the three zones expect the 6th, the 5th and the 4th.
    EXPECT_EQ(TextField(ParseJson(increment.body), "date"), today + "T00:00:00Z");

    // Read within the same local day as the increment, or not at all.
    std::vector<HttpResponse> reads;
    const std::string readDay = LocalDateAround(zone, [&] {
      reads = {call(&user, "GET", "/api/v1/counters/" + counter),
               call(&user, "GET", "/api/v1/counters"),
               call(&user, "GET", "/api/v1/counters/" + counter + "/stats?days=7")};
    });
    // If local midnight fell between the increment and the reads, today's value would no longer be
    // the 4 just added, so this user's reads are left unchecked.
    if (readDay != today) continue;
    for (const auto& read : reads)
      ASSERT_EQ(read.status, 200) << read.body;
    const Value found = ParseJson(reads[0].body);
    // The counter is new and has a single increment, so day, week and month all hold the same 4.
    EXPECT_EQ(IntField(found, "today_value"), 4);
    EXPECT_EQ(IntField(found, "week_value"), 4);
    EXPECT_EQ(IntField(found, "month_value"), 4);
    const Value list = ParseJson(reads[1].body);
    ASSERT_TRUE(list.IsArray() && !list.AsArray().empty()) << reads[1].body;
    EXPECT_EQ(IntField(list.AsArray().front(), "today_value"), 4);
    const Value statsBody = ParseJson(reads[2].body);
    const Value* stats = statsBody.Find("daily_stats");
    // Seven days are asked for but one row is expected: days without entries are not listed. The
    // checks run left to right, so a missing or empty list never reaches front().
    ASSERT_TRUE(stats && stats->IsArray() && stats->AsArray().size() == 1) << reads[2].body;
    EXPECT_EQ(TextField(stats->AsArray().front(), "date"), today + "T00:00:00Z");
    EXPECT_EQ(IntField(stats->AsArray().front(), "total"), 4);
  }
}

TEST_F(TimeZoneE2E, SettingsShowAndChangeTheZone) {
  const User& plain = users[0];
  const User& tokyoBound = mover();
  HttpResponse settings = call(&plain, "GET", "/api/v1/auth/me/settings");
  EXPECT_EQ(settings.status, 200);
  EXPECT_EQ(settings.body, R"({"time_zone":"UTC"})");
  const User& nullZone = users[users.size() - 2];
  // Guards the lookup by position above against a reordered table.
  ASSERT_TRUE(nullZone.nullZone);
  EXPECT_EQ(call(&nullZone, "GET", "/api/v1/auth/me/settings").body, R"({"time_zone":"UTC"})");
  EXPECT_EQ(call(&users[2], "GET", "/api/v1/auth/me/settings").body,
            R"({"time_zone":"Pacific/Kiritimati"})");
  // The account's JSON is as it always was.
  EXPECT_EQ(test_support::JsonKeys(call(&users[2], "GET", "/api/v1/auth/me").body),
            (std::vector<std::string>{"id", "username", "email", "created_at", "updated_at"}));

  // An entry made before a change keeps its date.
  HttpResponse created = call(&tokyoBound, "POST", "/api/v1/counters", R"({"name":"kept"})");
  const std::string counter = std::to_string(IntField(ParseJson(created.body), "id"));
  ASSERT_EQ(
      call(&tokyoBound, "POST", "/api/v1/counters/" + counter + "/increment", R"({"value":1})")
          .status,
      201);
  // Read straight from the table, so the comparison after the change covers the stored date and
  // not just how the API presents it.
  const std::string datesBefore =
      sql("SELECT string_agg(date::text, ',') FROM counter_entries "
          "WHERE counter_id = " +
          counter);

  HttpResponse changed =
      call(&tokyoBound, "PUT", "/api/v1/auth/me/settings", R"({"time_zone":"Asia/Tokyo"})");
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, R"({"time_zone":"Asia/Tokyo"})");
  EXPECT_EQ(call(&tokyoBound, "GET", "/api/v1/auth/me/settings").body,
            R"({"time_zone":"Asia/Tokyo"})");
  EXPECT_EQ(
      sql("SELECT string_agg(date::text, ',') FROM counter_entries WHERE counter_id = " + counter),
      datesBefore);

  // Refusals change nothing.
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // Leaving the field out is refused here, though registration accepts that and falls back to UTC.
  // The last body is cut off mid-object, so it gets the parser's error instead of the zone's.
  const std::vector<Case> refused = {
      {"unknown", R"({"time_zone":"Mars/Olympus"})", R"({"error":"Unknown time zone"})"},
      {"empty", R"({"time_zone":""})", R"({"error":"Unknown time zone"})"},
      {"over-long", R"({"time_zone":")" + std::string(65, 'a') + "\"}",
       R"({"error":"Unknown time zone"})"},
      {"a number", R"({"time_zone":9})", R"({"error":"Unknown time zone"})"},
      {"an abbreviation", R"({"time_zone":"JST"})", R"({"error":"Unknown time zone"})"},
      {"a POSIX rule", R"({"time_zone":"JST-9"})", R"({"error":"Unknown time zone"})"},
      {"missing", R"({})", R"({"error":"Unknown time zone"})"},
      {"not JSON", R"({"time_zone":)", R"({"error":"unexpected EOF"})"},
  };
  for (const auto& c : refused) {
    HttpResponse answer = call(&tokyoBound, "PUT", "/api/v1/auth/me/settings", c.body);
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_EQ(answer.body, c.error) << c.name;
  }
  // Still the zone set by the successful PUT, so none of the refused bodies overwrote it.
  EXPECT_EQ(sql("SELECT time_zone FROM users WHERE id = " + std::to_string(tokyoBound.id)),
            "Asia/Tokyo");

  // Both routes need the token.
  EXPECT_EQ(call(nullptr, "GET", "/api/v1/auth/me/settings").status, 401);
  // The body is a valid change, which leaves the absent token as the reason for the 401.
  EXPECT_EQ(call(nullptr, "PUT", "/api/v1/auth/me/settings", R"({"time_zone":"UTC"})").status, 401);
}

TEST_F(TimeZoneE2E, RegistrationRefusesAZoneThatIsNotOne) {
  // Each entry is raw JSON, quotes included, and is spliced in as it stands: "7" sends a number,
  // while the quoted ones send strings.
  for (const char* zone :
       {R"("Mars/Olympus")", R"("")", "7", R"("UTC+5")", "true", R"(["UTC"])", "{}"}) {
    HttpResponse answer =
        call(nullptr, "POST", "/api/v1/auth/register",
             std::string(R"({"username":"nozone","email":"nozone@example.com",)") +
                 R"("password":"secret12","time_zone":)" + zone + "}");
    // The same name and email serve every round, which works because no round may create the
    // account.
    EXPECT_EQ(answer.status, 400) << zone;
    EXPECT_EQ(answer.body, R"({"error":"Unknown time zone"})") << zone;
  }
  // The account's own fields are told before the zone.
  HttpResponse shortName = call(nullptr, "POST", "/api/v1/auth/register",
                                R"({"username":"no","email":"nozone@example.com",)"
                                R"("password":"secret12","time_zone":7})");
  // Both the two-letter name and the numeric zone are invalid, so the error shows which is checked
  // first.
  EXPECT_EQ(shortName.status, 400);
  EXPECT_EQ(shortName.body,
            R"({"error":"Key: 'RegisterRequest.Username' Error:Field validation for 'Username' )"
            R"(failed on the 'min' tag"})");
  // A refusal must also leave no row behind, which the status alone would not show.
  EXPECT_EQ(sql("SELECT count(*) FROM users WHERE username = 'nozone'"), "0");
}

}  // namespace
}  // namespace quorrel
