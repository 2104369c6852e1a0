// History people can fix, end to end: entries of a chosen day, changes of an entry, and imports,
// against the real binary and a real database; every refusal leaves everything as it was.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/json/value.hpp"
#include "tests/support/http/api_calls.hpp"
#include "tests/support/http/api_server.hpp"
#include "tests/support/pg/pg_testing.hpp"
#include "tests/support/zones/local_date.hpp"

namespace quorrel {
namespace {

using json::Value;
using test_support::ApiServer;
using test_support::CallAs;
using test_support::HttpResponse;
using test_support::IntField;
using test_support::ParseJson;
using test_support::TextField;

// A calendar day `days` after `day` (YYYY-MM-DD), by the database's date arithmetic.
std::string dayAfter(const std::string& url, const std::string& day, int days) {
  // Postgres adds a whole number to a date as days, so a negative count steps back:
  // '2024-03-01'::date + -1 gives 2024-02-29. The cast to text makes the result ready to splice
  // into a JSON body or an expected string.
  auto value =
      pgtest::QueryValue(url, "SELECT ('" + day + "'::date + " + std::to_string(days) + ")::text");
  // A failed query yields a text that is no day, so the caller's comparison fails and shows it
  // instead of the helper dereferencing an empty result.
  return value ? *value : "<error>";
}

// One server and two registered users are shared by the whole suite, so tests stay apart by making
// their own counters and looking at those. The owner has a time zone far from the server's, while
// the other user registers without one and serves as the stranger whose counters the owner must
// not reach, and the reverse.
class HistoryE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning here leaves the server pointer null, which is the sign SetUp reads to skip each
    // test.
    if (pgtest::AdminUrl().empty()) return;
    ApiServer::Options options;
    // The process runs in UTC while the owner lives nine hours ahead, so from 15:00 UTC to
    // midnight the two disagree about today. A server that used its own zone would fail the date
    // checks in those hours.
    options.environment = {{"JWT_SECRET", "history-secret"}, {"TZ", "UTC"}};
    server = std::make_unique<ApiServer>(options);
    // Registration goes through the running server's port, so the server has to be assigned before
    // either user is made.
    owner = registerUser("owner", "Asia/Tokyo");
    other = registerUser("other", "");
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the bodies may dereference the
    // server without checking it.
    if (!server) GTEST_SKIP() << "QUORREL_TEST_DATABASE_URL is not set";
  }

  // Returns the token that later calls pass to act as this user. The name is spliced into the JSON
  // unescaped, so it must hold no quotes or backslashes. The check is an EXPECT because gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  static std::string registerUser(const std::string& name, const std::string& zone) {
    std::string body = R"({"username":")" + name + R"(","email":")" + name +
                       R"(@example.com","password":"secret12")";
    // An empty zone leaves the key out altogether instead of sending an empty string. The object
    // stays open until the closing brace is added in the call below, which is what lets this field
    // be appended.
    if (!zone.empty()) body += R"(,"time_zone":")" + zone + "\"";
    HttpResponse answer = CallAs(server->Port(), "", "POST", "/api/v1/auth/register", body + "}");
    EXPECT_EQ(answer.status, 201) << answer.body;
    return TextField(ParseJson(answer.body), "token");
  }
  // An empty token makes a call without a user; the "no token" refusal relies on that to get its
  // 401.
  static HttpResponse call(const std::string& token, std::string_view method,
                           const std::string& target, std::string_view body = {}) {
    return CallAs(server->Port(), token, method, target, body);
  }
  // The id comes back as text because callers only splice it into paths and SQL.
  static std::string newCounter(const std::string& token, const std::string& name) {
    HttpResponse created = call(token, "POST", "/api/v1/counters", R"({"name":")" + name + "\"}");
    EXPECT_EQ(created.status, 201) << created.body;
    return std::to_string(IntField(ParseJson(created.body), "id"));
  }
  // A failed statement returns its error message as the value, so a comparison with the expected
  // text fails and prints the cause.
  static std::string sql(const std::string& statement) {
    auto value = pgtest::QueryValue(server->DatabaseUrl(), statement);
    return value ? *value : "<error: " + value.error().Message() + ">";
  }
  // The counter's entries as "value@date" latest first, and its totals, as the API reads them.
  static std::string entries(const std::string& counter) {
    // The id breaks ties between entries of one day, which keeps the order fixed. Entries of 2 on
    // 2025-06-10 and -5 on 2025-06-09 read as "2@2025-06-10,-5@2025-06-09".
    return sql(
        "SELECT string_agg(value || '@' || date, ',' ORDER BY date DESC, id DESC) FROM "
        "counter_entries WHERE counter_id = " +
        counter);
  }
  // Always asks as the owner, so it suits only counters the owner made.
  static Value counterJson(const std::string& counter) {
    return ParseJson(call(owner, "GET", "/api/v1/counters/" + counter).body);
  }

  // One row of a refusal table: the name labels the row in failure output, the next four fields
  // make the request, and the last two are the expected status and the exact text of the answer's
  // "error" field.
  struct Refusal {
    const char* name;
    std::string token;
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string error;
  };
  // Each refusal answers as it says and changes no entry of the database.
  static void expectRefused(const std::vector<Refusal>& refusals) {
    // The summary spans the entries of all counters, so a write that landed on the wrong counter
    // shows too. Entries of 2 on 2025-06-10 and then -5 on 2025-06-09 give
    // "2:-3:2025-06-10,2025-06-09". Over an empty table sum and string_agg are NULL, and NULL
    // would swallow the whole concatenation; coalesce turns that case into "0:0:".
    const std::string before =
        sql("SELECT count(*) || ':' || coalesce(sum(value), 0) || ':' || "
            "coalesce(string_agg(date::text, ',' ORDER BY id), '') FROM counter_entries");
    for (const auto& r : refusals) {
      // The loop uses EXPECT, so one wrong answer does not hide the rows after it, and the trace
      // tells which row failed.
      SCOPED_TRACE(r.name);
      HttpResponse answer = call(r.token, r.method, r.target, r.body);
      EXPECT_EQ(answer.status, r.status) << answer.body;
      EXPECT_EQ(TextField(ParseJson(answer.body), "error"), r.error);
    }
    // Must stay the same query as the one above the loop, or the two texts could not be compared.
    // It runs once after all rows, so a difference points to the table as a whole, not to one row.
    EXPECT_EQ(sql("SELECT count(*) || ':' || coalesce(sum(value), 0) || ':' || "
                  "coalesce(string_agg(date::text, ',' ORDER BY id), '') FROM counter_entries"),
              before);
  }

  static inline std::unique_ptr<ApiServer> server;
  // These hold the users' tokens, not their names.
  static inline std::string owner, other;
};

TEST_F(HistoryE2E, AnEntryForAnotherDay) {
  const std::string counter = newCounter(owner, "missed days");
  const std::string theirs = newCounter(other, "not yours");
  const std::string path = "/api/v1/counters/" + counter + "/entries";
  // The owner lives in Tokyo: their today, not UTC's, bounds the day.
  HttpResponse today;
  // The request runs inside the helper so that the day it returns belongs to the moment of the
  // call. Deleting first makes the action repeatable: however often it runs, the counter ends with
  // one entry and the response is that of the last run.
  const std::string day = test_support::LocalDateAround("Asia/Tokyo", [&] {
    (void)pgtest::Exec(server->DatabaseUrl(),
                       "DELETE FROM counter_entries WHERE counter_id = " + counter);
    today = call(owner, "POST", path, R"({"value":2})");
  });
  ASSERT_EQ(today.status, 201) << today.body;
  const Value entry = ParseJson(today.body);
  EXPECT_EQ(test_support::JsonKeys(today.body),
            (std::vector<std::string>{"id", "counter_id", "value", "date", "created_at"}));
  // The day is written as a label at midnight with a Z, not converted from Tokyo time, which would
  // show 15:00 of the day before.
  EXPECT_EQ(TextField(entry, "date"), day + "T00:00:00Z");
  const std::string yesterday = dayAfter(server->DatabaseUrl(), day, -1);
  HttpResponse missed = call(owner, "POST", path, R"({"value":-5,"date":")" + yesterday + "\"}");
  ASSERT_EQ(missed.status, 201) << missed.body;
  EXPECT_EQ(TextField(ParseJson(missed.body), "date"), yesterday + "T00:00:00Z");
  EXPECT_EQ(IntField(ParseJson(missed.body), "value"), -5);
  // The earliest day accepted; the refusals below try 1899-12-31, one day before it.
  ASSERT_EQ(call(owner, "POST", path, R"({"value":1,"date":"1900-01-01"})").status, 201);
  EXPECT_EQ(entries(counter), "2@" + day + ",-5@" + yesterday + ",1@1900-01-01");
  const Value totals = counterJson(counter);
  // Entries of 2, -5 and 1 total -2, and only the 2 falls on the owner's today.
  EXPECT_EQ(IntField(totals, "today_value"), 2);
  EXPECT_EQ(IntField(totals, "total_value"), -2);
  EXPECT_EQ(IntField(totals, "entry_count"), 3);

  const std::string tomorrow = dayAfter(server->DatabaseUrl(), day, 1);
  // A zero amount is answered as if the value were missing, so this text is expected for a body
  // that does carry a value.
  const std::string binder =
      "Key: 'EntryRequest.Value' Error:Field validation for 'Value' "
      "failed on the 'required' tag";
  // The rows probe edges: 2025-02-30 has the right form but is no day, and 2147483648 is one past
  // the largest signed 32-bit number. Another user's counter gets the same 404 text as a missing
  // one, so the answer does not reveal that it exists.
  expectRefused({
      {"tomorrow", owner, "POST", path, R"({"value":1,"date":")" + tomorrow + "\"}", 400,
       "date must not be after today"},
      {"before 1900", owner, "POST", path, R"({"value":1,"date":"1899-12-31"})", 400,
       "date must not be before 1900-01-01"},
      {"not a day", owner, "POST", path, R"({"value":1,"date":"2025-02-30"})", 400,
       "date must be a calendar day written YYYY-MM-DD"},
      {"a number for a day", owner, "POST", path, R"({"value":1,"date":20250101})", 400,
       "date must be a calendar day written YYYY-MM-DD"},
      // An empty day is not an absent one.
      {"an empty day", owner, "POST", path, R"({"value":1,"date":""})", 400,
       "date must be a calendar day written YYYY-MM-DD"},
      {"true for a day", owner, "POST", path, R"({"value":1,"date":true})", 400,
       "date must be a calendar day written YYYY-MM-DD"},
      {"a list for a day", owner, "POST", path, R"({"value":1,"date":["2025-01-01"]})", 400,
       "date must be a calendar day written YYYY-MM-DD"},
      {"an object for a day", owner, "POST", path, R"({"value":1,"date":{}})", 400,
       "date must be a calendar day written YYYY-MM-DD"},
      {"zero", owner, "POST", path, R"({"value":0,"date":"2025-01-01"})", 400, binder},
      // The value's failures are told before the day's.
      {"zero and a number for a day", owner, "POST", path, R"({"value":0,"date":5})", 400, binder},
      {"text for the value and a number for a day", owner, "POST", path,
       R"({"value":"1","date":5})", 400,
       "cannot decode string into field EntryRequest.value of type int64"},
      {"beyond 32 bits", owner, "POST", path, R"({"value":2147483648})", 400,
       "value must be a whole number from -2147483648 to 2147483647"},
      {"another user's counter", owner, "POST", "/api/v1/counters/" + theirs + "/entries",
       R"({"value":1})", 404, "Counter not found"},
      {"a missing counter", owner, "POST", "/api/v1/counters/999999/entries", R"({"value":1})", 404,
       "Counter not found"},
      {"no token", "", "POST", path, R"({"value":1})", 401, "Authorization header required"},
  });
}

TEST_F(HistoryE2E, AnEntryFixedInItsAmountAndDay) {
  const std::string counter = newCounter(owner, "typos");
  const std::string sibling = newCounter(owner, "sibling");
  const std::string theirs = newCounter(other, "theirs");
  HttpResponse typo =
      call(owner, "POST", "/api/v1/counters/" + counter + "/increment", R"({"value":500})");
  ASSERT_EQ(typo.status, 201);
  const std::string id = std::to_string(IntField(ParseJson(typo.body), "id"));
  // Keeps the ten characters of the day: "2025-06-10T00:00:00Z" becomes "2025-06-10".
  const std::string day = TextField(ParseJson(typo.body), "date").substr(0, 10);
  const std::string path = "/api/v1/counters/" + counter + "/entries/" + id;

  HttpResponse fixed = call(owner, "PUT", path, R"({"value":5})");
  ASSERT_EQ(fixed.status, 200) << fixed.body;
  EXPECT_EQ(IntField(ParseJson(fixed.body), "value"), 5);
  EXPECT_EQ(TextField(ParseJson(fixed.body), "date"), day + "T00:00:00Z");
  // The new amount replaces the old one; adding it would have given 505.
  EXPECT_EQ(IntField(counterJson(counter), "today_value"), 5);
  // A null day is an absent one: the entry keeps its own.
  HttpResponse kept = call(owner, "PUT", path, R"({"value":5,"date":null})");
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(TextField(ParseJson(kept.body), "date"), day + "T00:00:00Z");

  const std::string earlier = dayAfter(server->DatabaseUrl(), day, -3);
  HttpResponse moved = call(owner, "PUT", path, R"({"value":6,"date":")" + earlier + "\"}");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(TextField(ParseJson(moved.body), "date"), earlier + "T00:00:00Z");
  // The move empties today, yet the week still counts the 6, whatever weekday the test runs on, so
  // the week has to reach at least three days back. A count of 1 shows the entry was moved, not
  // copied.
  const Value totals = counterJson(counter);
  EXPECT_EQ(IntField(totals, "today_value"), 0);
  EXPECT_EQ(IntField(totals, "week_value"), 6);
  EXPECT_EQ(IntField(totals, "entry_count"), 1);
  HttpResponse stats = call(owner, "GET", "/api/v1/counters/" + counter + "/stats?days=7");
  // The whole body is compared, so days without entries must be left out, not filled with zeros.
  EXPECT_EQ(stats.body, R"({"daily_stats":[{"date":")" + earlier + R"(T00:00:00Z","total":6}]})");

  // The sibling belongs to the same owner, so the refusal that uses its entry can come only from
  // the entry and counter not matching.
  HttpResponse siblingEntry =
      call(owner, "POST", "/api/v1/counters/" + sibling + "/increment", R"({"value":1})");
  const std::string siblingID = std::to_string(IntField(ParseJson(siblingEntry.body), "id"));
  // The error text tells which check refused: a counter that is not the caller's gives "Counter
  // not found", while a caller's own counter with a foreign entry id passes that check and gives
  // "Counter entry not found". The future day lies two days ahead, so it is still ahead if
  // midnight passes during the test.
  expectRefused({
      {"an entry of another counter", owner, "PUT",
       "/api/v1/counters/" + counter + "/entries/" + siblingID, R"({"value":9})", 404,
       "Counter entry not found"},
      {"another user's counter", other, "PUT", path, R"({"value":9})", 404, "Counter not found"},
      {"their own counter and my entry", other, "PUT",
       "/api/v1/counters/" + theirs + "/entries/" + id, R"({"value":9})", 404,
       "Counter entry not found"},
      {"a bad entry id", owner, "PUT", "/api/v1/counters/" + counter + "/entries/x",
       R"({"value":9})", 400, "Invalid entry ID"},
      {"a future day", owner, "PUT", path,
       R"({"value":9,"date":")" + dayAfter(server->DatabaseUrl(), day, 2) + "\"}", 400,
       "date must not be after today"},
      {"zero", owner, "PUT", path, R"({"value":0})", 400,
       "Key: 'EntryRequest.Value' Error:Field validation for 'Value' failed on the 'required' "
       "tag"},
  });
}

TEST_F(HistoryE2E, AnImportIsAllOrNothing) {
  const std::string counter = newCounter(owner, "imported");
  const std::string theirs = newCounter(other, "theirs");
  const std::string path = "/api/v1/counters/" + counter + "/entries/import";
  // Two entries share a leap day and must stay separate, and the third has no date and so lands on
  // today: 3 - 1 + 10 gives 12 in total, 10 for today and a count of 3.
  HttpResponse imported = call(owner, "POST", path,
                               R"({"entries":[{"value":3,"date":"2024-02-29"},)"
                               R"({"value":-1,"date":"2024-02-29"},{"value":10}]})");
  ASSERT_EQ(imported.status, 201) << imported.body;
  EXPECT_EQ(imported.body, R"({"imported":3})");
  Value totals = counterJson(counter);
  EXPECT_EQ(IntField(totals, "total_value"), 12);
  EXPECT_EQ(IntField(totals, "today_value"), 10);
  EXPECT_EQ(IntField(totals, "entry_count"), 3);

  // The most one import may hold, then one more.
  std::string full = R"({"entries":[)";
  // The list is left unclosed on purpose: closing it gives exactly 10,000 entries, and the refusal
  // below appends one more before closing.
  for (int i = 0; i < 10'000; ++i)
    full += std::string(i ? "," : "") + R"({"value":1,"date":"2020-01-01"})";
  HttpResponse largest = call(owner, "POST", path, full + "]}");
  // Only the start of the body is printed, to keep a failure readable.
  EXPECT_EQ(largest.status, 201) << largest.body.substr(0, 200);
  EXPECT_EQ(largest.body, R"({"imported":10000})");
  // The 12 from the first import plus 10,000 entries of 1.
  EXPECT_EQ(IntField(counterJson(counter), "total_value"), 10'012);

  std::string seventeenth = R"({"entries":[)";
  // Positions count from 0, so the zero is the eighteenth entry and has to be reported as
  // entries[17]. The seventeen good entries ahead of it must not be kept.
  for (int i = 0; i < 20; ++i)
    seventeenth += std::string(i ? "," : "") + R"({"value":)" + (i == 17 ? "0" : "1") + "}";
  const std::string size = "entries must be a list of 1 to 10000 entries";
  // One message covers a wrong count and a wrong shape, while a fault inside an entry is reported
  // with its position. The future day comes second, after a good entry, so it also checks that
  // nothing before the fault is stored.
  expectRefused({
      {"a zero at 17", owner, "POST", path, seventeenth + "]}", 400,
       "entries[17]: value must not be zero"},
      {"one too many", owner, "POST", path, full + R"(,{"value":1}]})", 400, size},
      {"none", owner, "POST", path, R"({"entries":[]})", 400, size},
      {"not a list", owner, "POST", path, R"({"entries":{"value":1}})", 400, size},
      {"a list for a body", owner, "POST", path, R"([{"value":1}])", 400, size},
      {"not JSON", owner, "POST", path, R"({"entries":[)", 400, "unexpected EOF"},
      {"an entry that is no object", owner, "POST", path, R"({"entries":[{"value":1},7]})", 400,
       "entries[1]: an entry must be an object with a value and a date"},
      {"a fraction", owner, "POST", path, R"({"entries":[{"value":1.5}]})", 400,
       "entries[0]: value must be a whole number from -2147483648 to 2147483647"},
      {"beyond 32 bits", owner, "POST", path, R"({"entries":[{"value":-2147483649}]})", 400,
       "entries[0]: value must be a whole number from -2147483648 to 2147483647"},
      {"no value", owner, "POST", path, R"({"entries":[{"date":"2024-01-01"}]})", 400,
       "entries[0]: value is required"},
      {"a future day", owner, "POST", path,
       R"({"entries":[{"value":1},{"value":1,"date":"2999-01-01"}]})", 400,
       "entries[1]: date must not be after today"},
      {"a day in another form", owner, "POST", path,
       R"({"entries":[{"value":1,"date":"29.02.2024"}]})", 400,
       "entries[0]: date must be a calendar day written YYYY-MM-DD"},
      {"another user's counter", owner, "POST", "/api/v1/counters/" + theirs + "/entries/import",
       R"({"entries":[{"value":1}]})", 404, "Counter not found"},
  });
  // Asked last, so it covers the imports that went through as well as the refused ones.
  EXPECT_EQ(sql("SELECT count(*) FROM counter_totals_drift()"), "0");
}

}  // namespace
}  // namespace quorrel
