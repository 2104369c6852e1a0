// The account and counter API end to end: the real binary, a real PostgreSQL database and real
// HTTP. Registrations and logins cost a bcrypt hash each, so a few users are registered once for
// the whole suite and their tokens reused.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/infrastructure/security/jwt/jwt.hpp"
#include "platform/json/decoder.hpp"
#include "platform/json/value.hpp"
#include "tests/support/http/api_calls.hpp"
#include "tests/support/http/api_server.hpp"
#include "tests/support/pg/pg_testing.hpp"

namespace quorrel {
namespace {

using json::Value;
using test_support::ApiServer;
using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::IntField;
using test_support::ParseJson;
using test_support::TextField;

// Given to the servers as JWT_SECRET and also used by ProfileRefusalsAndMissingUser to sign a
// token of its own. The two must be equal, or that token would be refused for its signature and
// not for its missing user.
constexpr const char* kSecret = "api-e2e-secret";

// An answer without a usable "error" text gives a placeholder quoting the body, so a failed
// comparison shows what the server really sent.
std::string errorText(const HttpResponse& response) {
  Value body = ParseJson(response.body);
  const Value* error = body.IsObject() ? body.Find("error") : nullptr;
  return error && error->IsString() ? error->AsString() : "<no error key in " + response.body + ">";
}

// Builds the message for any validation tag, not just "required": the tests also pass "min", "max"
// and "email". For "LoginRequest", "Password" and "required" it ends in "Field validation for
// 'Password' failed on the 'required' tag". Answers are compared with it character by character.
std::string requiredLine(const std::string& record, const std::string& field,
                         const std::string& tag) {
  return "Key: '" + record + "." + field + "' Error:Field validation for '" + field +
         "' failed on the '" + tag + "' tag";
}

// The registration body is kept as raw text because RegistrationAnswers checks the order of its
// keys. Users put together inside a test leave it empty.
struct User {
  std::int64_t id = 0;
  std::string token;
  std::string registrationBody;
};

// All tests of the suite share one database, one server and the users alice and bob, so rows left
// by one test are visible to the next. Tests therefore create counters of their own and check
// those by id, and the list test, which needs an account without counters, registers a user for
// itself.
class ApiTest : public ::testing::Test {
 protected:
  // The order matters: the server's environment needs the database URL, and registering a user
  // needs the server's port.
  static void SetUpTestSuite() {
    database = std::make_unique<pgtest::FreshDatabase>(pgtest::AdminUrl());
    ApiServer::Options options;
    options.environment = {{"JWT_SECRET", kSecret}, {"DATABASE_URL", database->Url()}};
    options.files = {{"frontend/build/index.html", "<html>front end</html>"}};
    server = std::make_unique<ApiServer>(options);
    alice = registerUser("alice", "alice@example.com", "alice-password");
    bob = registerUser("bob", "bob@example.com", "bob-password");
  }
  // The reverse of the set-up: the server goes before the database it works on.
  static void TearDownTestSuite() {
    server.reset();
    database.reset();
  }

  // A failure is recorded without stopping the caller, which gets a User with id 0 and an empty
  // token. The arguments are pasted into the JSON as they are, so they must not contain quotes or
  // backslashes.
  static User registerUser(const std::string& name, const std::string& email,
                           const std::string& password) {
    HttpClient client(server->Port(), std::chrono::seconds(60));
    auto response = client.Request("POST", "/api/v1/auth/register", {},
                                   R"({"username":")" + name + R"(","email":")" + email +
                                       R"(","password":")" + password + R"("})");
    if (!response || response->status != 201) {
      ADD_FAILURE() << "registration of " << name
                    << " failed: " << (response ? response->body : "no answer");
      return User{};
    }
    Value body = ParseJson(response->body);
    return User{IntField(*body.Find("user"), "id"), TextField(body, "token"), response->body};
  }

  // A request as `user` (no Authorization header for a null user).
  static HttpResponse call(const User* user, std::string_view method, std::string_view target,
                           std::string_view body = {}) {
    return test_support::CallAs(server->Port(), user ? user->token : "", method, target, body);
  }

  // A status other than 201 is recorded as a failure, but the body is still parsed and returned,
  // so the checks that follow in the test may fail as well.
  static Value createCounter(const User& user, const std::string& body) {
    HttpResponse response = call(&user, "POST", "/api/v1/counters", body);
    EXPECT_EQ(response.status, 201) << response.body;
    return ParseJson(response.body);
  }

  // An error comes back as text, so comparing it with an expected value fails and shows the
  // message. The tests that insert rows drop the result; there the values read back afterwards
  // show whether the rows arrived.
  static std::string sql(const std::string& statement) {
    auto value = pgtest::QueryValue(database->Url(), statement);
    return value ? *value : "<error: " + value.error().Message() + ">";
  }

  static inline std::unique_ptr<pgtest::FreshDatabase> database;
  static inline std::unique_ptr<ApiServer> server;
  static inline User alice, bob;
};

TEST_F(ApiTest, RegistrationAnswers) {
  // Stops here if the registration in the set-up failed, as the checks below need its body.
  ASSERT_GT(alice.id, 0);
  // The keys are listed in the order of the text, with those of the nested user object following
  // "user".
  EXPECT_EQ(test_support::JsonKeys(alice.registrationBody),
            (std::vector<std::string>{"token", "user", "id", "username", "email", "created_at",
                                      "updated_at"}));
  // Covers the value as well as a key of that name, since alice's password itself contains the
  // word.
  EXPECT_EQ(alice.registrationBody.find("password"), std::string::npos);

  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;
  };
  const std::string reg = "RegisterRequest";
  // The first two rows each reuse one value, alice's name or bob's e-mail, and get the same text,
  // which does not say which of the two was taken. bcrypt takes at most 72 bytes, so 73 is the
  // first length beyond it; that passes validation and fails later, hence 500 and not 400. Where
  // several fields are wrong, there is one line for each, in the order Username, Email, Password.
  const std::vector<Case> cases = {
      {"taken name", R"({"username":"alice","email":"new@example.com","password":"secret12"})", 409,
       "Username or email already exists"},
      {"taken e-mail", R"({"username":"alice2","email":"bob@example.com","password":"secret12"})",
       409, "Username or email already exists"},
      {"73-byte password",
       R"({"username":"carol","email":"carol@example.com","password":")" + std::string(73, 'p') +
           R"("})",
       500, "Failed to create user"},
      {"empty object", "{}", 400,
       requiredLine(reg, "Username", "required") + "\n" + requiredLine(reg, "Email", "required") +
           "\n" + requiredLine(reg, "Password", "required")},
      {"short name, bad e-mail, short password",
       R"({"username":"al","email":"no-at-sign","password":"12345"})", 400,
       requiredLine(reg, "Username", "min") + "\n" + requiredLine(reg, "Email", "email") + "\n" +
           requiredLine(reg, "Password", "min")},
      {"not JSON", "username=alice", 400, "invalid character 'u' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response = call(nullptr, "POST", "/api/v1/auth/register", c.body);
    EXPECT_EQ(response.status, c.status) << response.body;
    EXPECT_EQ(errorText(response), c.error);
  }
  // The two are alice and bob. The count depends on this test running before those that register
  // "ALICE" and "carol", which holds as long as the tests run in the order they are written.
  EXPECT_EQ(sql("SELECT count(*) FROM users"), "2") << "no refused registration stored anything";
}

// Both the name and the e-mail differ from alice's only in case. If either were compared without
// regard to case, the registration would be refused and registerUser would return id 0.
TEST_F(ApiTest, NamesDifferingOnlyInCaseAreDistinctAccounts) {
  User upper = registerUser("ALICE", "ALICE@example.com", "another-password");
  EXPECT_GT(upper.id, alice.id);
  EXPECT_NE(upper.id, 0);
}

TEST_F(ApiTest, LoginAndProfile) {
  HttpResponse login = call(nullptr, "POST", "/api/v1/auth/login",
                            R"({"username":"alice","password":"alice-password"})");
  ASSERT_EQ(login.status, 200) << login.body;
  Value body = ParseJson(login.body);
  // Alice's id with the token of this login, so the profile request below shows that a token from
  // login works and not just one from registration.
  User again{alice.id, TextField(body, "token"), ""};

  HttpResponse me = call(&again, "GET", "/api/v1/auth/me");
  ASSERT_EQ(me.status, 200) << me.body;
  // Compares the whole user object, so a field present in only one of the two answers also fails.
  EXPECT_EQ(ParseJson(me.body), *body.Find("user"))
      << "the profile is the user of the login answer";
  EXPECT_EQ(me.body.find("password"), std::string::npos);

  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;
  };
  // A wrong password, an unknown name and an e-mail used as a name share one answer, which
  // therefore does not tell whether an account exists. A missing password is caught by validation
  // before any credentials are looked at, hence 400.
  const std::vector<Case> cases = {
      {"wrong password", R"({"username":"alice","password":"wrong-password"})", 401,
       "Invalid credentials"},
      {"unknown user", R"({"username":"nobody","password":"alice-password"})", 401,
       "Invalid credentials"},
      {"e-mail as user name", R"({"username":"alice@example.com","password":"alice-password"})",
       401, "Invalid credentials"},
      {"missing password", R"({"username":"alice"})", 400,
       requiredLine("LoginRequest", "Password", "required")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response = call(nullptr, "POST", "/api/v1/auth/login", c.body);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(errorText(response), c.error);
  }
}

TEST_F(ApiTest, ProfileRefusalsAndMissingUser) {
  // No header at all has a text of its own, different from the one for a token that is refused.
  HttpResponse none = call(nullptr, "GET", "/api/v1/auth/me");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(errorText(none), "Authorization header required");

  // A correctly signed token for an id that has no row is refused like any bad token.
  auto jwt = security::NewJWTService(kSecret);
  // The id is far above those this suite hands out, so no row can match it.
  User ghost{424242, *jwt->GenerateToken(424242, "ghost"), ""};
  // Two routes, to show that the missing user is noticed on the counter routes too and not only
  // where the profile is read.
  for (const char* path : {"/api/v1/auth/me", "/api/v1/counters"}) {
    HttpResponse missing = call(&ghost, "GET", path);
    EXPECT_EQ(missing.status, 401) << path;
    EXPECT_EQ(errorText(missing), "Invalid token") << path;
  }
}

TEST_F(ApiTest, CreateCounterValidation) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;
  };
  const std::string rec = "CreateCounterRequest";
  // The limits are tried from both sides: 101 and 501 characters are refused, exactly 100 and 500
  // are accepted. Values are built with std::string(n, c) so that the lengths can be read off.
  const std::vector<Case> cases = {
      {"empty name", R"({"name":""})", 400, requiredLine(rec, "Name", "required")},
      {"no name", R"({"description":"x"})", 400, requiredLine(rec, "Name", "required")},
      {"101-character name", R"({"name":")" + std::string(101, 'n') + R"("})", 400,
       requiredLine(rec, "Name", "max")},
      {"501-character description",
       R"({"name":"ok","description":")" + std::string(501, 'd') + R"("})", 400,
       requiredLine(rec, "Description", "max")},
      {"100 characters of two bytes each",
       R"({"name":")" +
           [] {
             // One hundred times a two-byte UTF-8 character, 200 bytes in all. It is accepted, so
             // the limit of 100 counts characters and not bytes.
             std::string s;
             for (int i = 0; i < 100; ++i)
               s += "\xc3\xa9";
             return s;
           }() +
           R"("})",
       201, ""},
      {"100 and 500 characters",
       R"({"name":")" + std::string(100, 'n') + R"(","description":")" + std::string(500, 'd') +
           R"("})",
       201, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response = call(&bob, "POST", "/api/v1/counters", c.body);
    EXPECT_EQ(response.status, c.status) << response.body;
    // A created counter has no "error" key, and errorText would return its placeholder for it, so
    // the text is compared for refusals only.
    if (c.status != 201) {
      EXPECT_EQ(errorText(response), c.error);
    }
  }

  // No description: an empty one, and both times equal; a second counter of the same name is
  // a counter of its own.
  Value first = createCounter(bob, R"({"name":"twin"})");
  Value second = createCounter(bob, R"({"name":"twin"})");
  EXPECT_EQ(TextField(first, "description"), "");
  EXPECT_EQ(TextField(first, "created_at"), TextField(first, "updated_at"));
  EXPECT_NE(IntField(first, "id"), IntField(second, "id"));
  EXPECT_EQ(IntField(first, "user_id"), bob.id);
  // The answer to a creation has these six keys and no totals; reading a counter gives more (see
  // CounterIdForms).
  EXPECT_EQ(test_support::JsonKeys(call(&bob, "POST", "/api/v1/counters", R"({"name":"k"})").body),
            (std::vector<std::string>{"id", "user_id", "name", "description", "created_at",
                                      "updated_at"}));
}

TEST_F(ApiTest, CounterIdForms) {
  Value counter = createCounter(alice, R"({"name":"ids"})");
  const std::int64_t id = IntField(counter, "id");
  const std::string base = "/api/v1/counters/";

  struct Case {
    std::string segment;
    int status;
    std::string error;  // empty: the counter itself
  };
  // The id is read as a signed decimal number, so a plus sign and leading zeros are accepted. -3
  // and 0 are valid numbers that no counter has, hence 404 and not 400. The twenty-digit number
  // exceeds the signed 64-bit maximum of 9223372036854775807 and counts as malformed. 3000000000
  // fits 64 bits but not 32 (2147483647), so it gets past parsing and fails at the lookup with
  // 500.
  const std::vector<Case> cases = {
      {std::to_string(id), 200, ""},
      {"+" + std::to_string(id), 200, ""},
      {"00" + std::to_string(id), 200, ""},
      {"-3", 404, "Counter not found"},
      {"0", 404, "Counter not found"},
      {"abc", 400, "Invalid counter ID"},
      {"1.5", 400, "Invalid counter ID"},
      {"12345678901234567890", 400, "Invalid counter ID"},
      {"3000000000", 500, "Failed to fetch counter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment);
    HttpResponse response = call(&alice, "GET", base + c.segment);
    EXPECT_EQ(response.status, c.status) << response.body;
    if (c.error.empty()) {
      EXPECT_EQ(IntField(ParseJson(response.body), "id"), id);
      // The six keys of a new counter and five more, among them total_value, today_value and
      // entry_count, which the increment tests read.
      EXPECT_EQ(test_support::JsonKeys(response.body).size(), 11u);
    } else {
      EXPECT_EQ(errorText(response), c.error);
    }
  }
  // Each route has its own 500 text for an id beyond the stored range.
  EXPECT_EQ(errorText(call(&alice, "PUT", base + "3000000000", R"({"name":"x"})")),
            "Failed to update counter");
  EXPECT_EQ(errorText(call(&alice, "DELETE", base + "3000000000")), "Failed to delete counter");
  EXPECT_EQ(errorText(call(&alice, "POST", base + "3000000000/increment", R"({"value":1})")),
            "Failed to create counter entry");
  // Another user's counter is a missing one.
  EXPECT_EQ(call(&bob, "GET", base + std::to_string(id)).status, 404);
}

TEST_F(ApiTest, UpdateAndDelete) {
  Value counter = createCounter(alice, R"({"name":"before","description":"old text"})");
  const std::string path = "/api/v1/counters/" + std::to_string(IntField(counter, "id"));

  // Changing another user's counter answers as if it did not exist, and reading it back as its
  // owner shows that the name was left alone.
  HttpResponse foreign = call(&bob, "PUT", path, R"({"name":"hijacked"})");
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(errorText(foreign), "Counter not found");
  EXPECT_EQ(TextField(ParseJson(call(&alice, "GET", path).body), "name"), "before");

  // Both the id and the body are wrong here. The id is reported, so it is checked before the body.
  HttpResponse badBoth = call(&alice, "PUT", "/api/v1/counters/x", R"({"name":""})");
  EXPECT_EQ(badBoth.status, 400);
  EXPECT_EQ(errorText(badBoth), "Invalid counter ID");
  HttpResponse badBody = call(&alice, "PUT", path, R"({"name":""})");
  EXPECT_EQ(errorText(badBody), requiredLine("UpdateCounterRequest", "Name", "required"));

  // Sends the name alone: an update replaces both texts, so leaving out the description clears
  // "old text" instead of keeping it.
  HttpResponse updated = call(&alice, "PUT", path, R"({"name":"after"})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  Value body = ParseJson(updated.body);
  EXPECT_EQ(TextField(body, "name"), "after");
  EXPECT_EQ(TextField(body, "description"), "") << "an absent description empties it";
  // Only updated_at may move. The comparison below is strict, so an update that left the old time
  // in place would fail.
  EXPECT_EQ(TextField(body, "created_at"), TextField(counter, "created_at"));
  EXPECT_GT(TextField(body, "updated_at"), TextField(counter, "updated_at"));

  HttpResponse first = call(&alice, "DELETE", path);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"message":"Counter deleted successfully"})");
  // Repeating a deletion is not a success: the counter is gone and the answer is that of any
  // missing one.
  HttpResponse second = call(&alice, "DELETE", path);
  EXPECT_EQ(second.status, 404);
  EXPECT_EQ(errorText(second), "Counter not found");
  // For a deleted counter the entries route gives 404, not the "null" it gives for a counter that
  // merely has no entries.
  EXPECT_EQ(call(&alice, "GET", path + "/entries").status, 404);
}

// PostgreSQL text values cannot hold a zero byte, so such input has to be refused before it is
// stored. Every row below puts one into a different field or route.
TEST_F(ApiTest, TextWithANulByteIsRefusedAndStoresNothing) {
  const std::string nul = "text must not contain a NUL character";
  Value counter = createCounter(alice, R"({"name":"kept","description":"as it was"})");
  const std::string path = "/api/v1/counters/" + std::to_string(IntField(counter, "id"));
  struct Case {
    const char* name;
    const User* user;
    const char* method;
    std::string target;
    std::string body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"create", &alice, "POST", "/api/v1/counters", R"({"name":"abc\u0000tail"})", 400, nul},
      {"create, description", &alice, "POST", "/api/v1/counters",
       R"({"name":"abc","description":"x\u0000"})", 400, nul},
      {"update", &alice, "PUT", path, R"({"name":"new\u0000name"})", 400, nul},
      {"register", nullptr, "POST", "/api/v1/auth/register",
       R"({"username":"\u0000abc","email":"nul@example.com","password":"nul-password"})", 400, nul},
      {"register, e-mail (not an address)", nullptr, "POST", "/api/v1/auth/register",
       R"({"username":"nulmail","email":"nul\u0000@example.com","password":"nul-password"})", 400,
       requiredLine("RegisterRequest", "Email", "email")},
      {"login", nullptr, "POST", "/api/v1/auth/login",
       R"({"username":"alice\u0000zzz","password":"alice-password"})", 401, "Invalid credentials"},
      {"search", &alice, "GET", "/api/v1/counters?search=%00zzz", "", 400, nul},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response = call(c.user, c.method, c.target, c.body);
    EXPECT_EQ(response.status, c.status) << response.body;
    EXPECT_EQ(errorText(response), c.error);
  }
  EXPECT_EQ(sql("SELECT count(*) FROM counters WHERE name LIKE 'abc%' OR name LIKE 'new%'"), "0");
  // The name of the refused registration starts with the zero byte, so cutting it there would have
  // left an empty user name.
  EXPECT_EQ(sql("SELECT count(*) FROM users WHERE email = 'nul@example.com' OR username = ''"),
            "0");
  // This is the counter the "update" row aimed at, so both of its texts must be as they were
  // created.
  Value read = ParseJson(call(&alice, "GET", path).body);
  EXPECT_EQ(TextField(read, "name"), "kept");
  EXPECT_EQ(TextField(read, "description"), "as it was");
}

TEST_F(ApiTest, Increments) {
  Value counter = createCounter(alice, R"({"name":"steps"})");
  const std::int64_t id = IntField(counter, "id");
  const std::string path = "/api/v1/counters/" + std::to_string(id);

  HttpResponse added = call(&alice, "POST", path + "/increment", R"({"value":10})");
  ASSERT_EQ(added.status, 201) << added.body;
  Value entry = ParseJson(added.body);
  EXPECT_EQ(test_support::JsonKeys(added.body),
            (std::vector<std::string>{"id", "counter_id", "value", "date", "created_at"}));
  EXPECT_EQ(IntField(entry, "counter_id"), id);
  // In a time such as "2025-02-01T00:00:00Z" the date takes positions 0 to 9, so nine characters
  // from position 10 are "T00:00:00".
  EXPECT_EQ(TextField(entry, "date").substr(10, 9), "T00:00:00") << "midnight UTC at offset 0";
  // Negative steps are allowed. Together with the 10 above this makes the total of 6 checked at
  // the end.
  EXPECT_EQ(call(&alice, "POST", path + "/increment", R"({"value":-4})").status, 201);

  struct Case {
    const char* name;
    std::string target;
    const User* user;
    std::string body;
    int status;
    std::string error;
  };
  const std::string required = requiredLine("IncrementRequest", "Value", "required");
  // A value of 0 is treated like an absent one. The rows also fix the order of the checks: a
  // malformed id is reported before a bad body, and a bad body before a missing counter.
  // 2147483648 is one more than a signed 32-bit number holds; it passes validation and fails when
  // it is stored, hence 500.
  const std::vector<Case> cases = {
      {"zero", path + "/increment", &alice, R"({"value":0})", 400, required},
      {"empty object", path + "/increment", &alice, "{}", 400, required},
      {"zero on a missing counter", "/api/v1/counters/999999/increment", &alice, R"({"value":0})",
       400, required},
      {"above the 32-bit range", path + "/increment", &alice, R"({"value":2147483648})", 500,
       "Failed to create counter entry"},
      {"another user's counter", path + "/increment", &bob, R"({"value":1})", 404,
       "Counter not found"},
      {"bad id before body", "/api/v1/counters/x/increment", &alice, "{}", 400,
       "Invalid counter ID"},
      {"no token", path + "/increment", nullptr, R"({"value":1})", 401,
       "Authorization header required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response = call(c.user, "POST", c.target, c.body);
    EXPECT_EQ(response.status, c.status) << response.body;
    EXPECT_EQ(errorText(response), c.error);
  }

  Value read = ParseJson(call(&alice, "GET", path).body);
  // 10 - 4 = 6 from two entries. Both were made just now, so today's value equals the total.
  EXPECT_EQ(IntField(read, "total_value"), 6) << "refused increments stored nothing";
  EXPECT_EQ(IntField(read, "today_value"), 6);
  EXPECT_EQ(IntField(read, "entry_count"), 2);
}

TEST_F(ApiTest, DeleteEntryUndoesOneIncrement) {
  const std::string path =
      "/api/v1/counters/" +
      std::to_string(IntField(createCounter(alice, R"({"name":"undo"})"), "id"));
  const std::string otherPath =
      "/api/v1/counters/" +
      std::to_string(IntField(createCounter(alice, R"({"name":"other"})"), "id"));
  // Adds one entry and returns its id as text, ready to be put into a path or an SQL statement.
  auto increment = [&](const std::string& counter, int value) {
    HttpResponse added =
        call(&alice, "POST", counter + "/increment", R"({"value":)" + std::to_string(value) + "}");
    EXPECT_EQ(added.status, 201) << added.body;
    return std::to_string(IntField(ParseJson(added.body), "id"));
  };
  const std::string kept = increment(path, 2);
  const std::string undone = increment(path, 5);
  // An entry of alice's too, but on her other counter: it tells a lookup by entry id alone from
  // one that also checks the counter.
  const std::string elsewhere = increment(otherPath, 7);
  // Asks the database directly which of the three entries exist, so the check does not rest on the
  // API under test. Sorting by id makes the text comparable, and the entries were created in the
  // order kept, undone, elsewhere.
  auto entryIDs = [&] {
    return sql("SELECT string_agg(id::text, ',' ORDER BY id) FROM counter_entries WHERE id IN (" +
               kept + "," + undone + "," + elsewhere + ")");
  };
  const std::string before = entryIDs();

  struct Case {
    const char* name;
    const User* user;
    std::string target;
    int status;
    std::string error;
  };
  // The counter is looked up before the entry: a missing or foreign counter gives "Counter not
  // found" even though the entry named in the path exists. With alice's own counter in the path,
  // an entry of her other counter is reported as a missing entry.
  const std::vector<Case> refusals = {
      {"another user's counter", &bob, path + "/entries/" + undone, 404, "Counter not found"},
      {"a missing counter", &alice, "/api/v1/counters/999999/entries/" + undone, 404,
       "Counter not found"},
      {"an entry of another counter", &alice, path + "/entries/" + elsewhere, 404,
       "Counter entry not found"},
      {"a missing entry", &alice, path + "/entries/999999", 404, "Counter entry not found"},
      {"a bad counter id", &alice, "/api/v1/counters/x/entries/" + undone, 400,
       "Invalid counter ID"},
      {"a bad entry id", &alice, path + "/entries/1.5", 400, "Invalid entry ID"},
      {"an entry id beyond the stored range", &alice, path + "/entries/3000000000", 500,
       "Failed to delete counter entry"},
      {"no token", nullptr, path + "/entries/" + undone, 401, "Authorization header required"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    HttpResponse response = call(c.user, "DELETE", c.target);
    EXPECT_EQ(response.status, c.status) << response.body;
    EXPECT_EQ(errorText(response), c.error);
    // Checked after every row and not once at the end, so a removal is reported with the row that
    // caused it.
    EXPECT_EQ(entryIDs(), before) << "nothing was removed";
  }

  HttpResponse deleted = call(&alice, "DELETE", path + "/entries/" + undone);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"message":"Counter entry deleted successfully"})");
  // Only the entry named in the path is gone; the other one on the same counter and the one on the
  // other counter remain.
  EXPECT_EQ(entryIDs(), kept + "," + elsewhere);
  Value read = ParseJson(call(&alice, "GET", path).body);
  // Of 2 + 5 = 7 the 5 is taken back. The totals follow the entries that are left, so both sums
  // and the count drop.
  EXPECT_EQ(IntField(read, "total_value"), 2);
  EXPECT_EQ(IntField(read, "today_value"), 2);
  EXPECT_EQ(IntField(read, "entry_count"), 1);
  EXPECT_EQ(IntField(ParseJson(call(&alice, "GET", otherPath).body), "total_value"), 7);
  // The entry cannot be undone twice: the second attempt finds nothing.
  EXPECT_EQ(errorText(call(&alice, "DELETE", path + "/entries/" + undone)),
            "Counter entry not found");
}

TEST_F(ApiTest, ListOrderSearchAndNull) {
  User carol = registerUser("carol", "carol@example.com", "carol-password");
  // A user without counters gets the JSON value null and not an empty array. The same holds for a
  // search without matches at the end of this test.
  EXPECT_EQ(call(&carol, "GET", "/api/v1/counters").body, "null");

  Value office = createCounter(carol, R"({"name":"Office coffee","description":"cups"})");
  createCounter(carol, R"({"name":"Home","description":"two words"})");
  createCounter(carol, R"({"name":"Gym"})");
  // The names in the order of the answer. A null answer gives an empty vector, which is why the
  // places that care about null compare the raw body.
  auto names = [&](const std::string& query) {
    HttpResponse response = call(&carol, "GET", "/api/v1/counters" + query);
    EXPECT_EQ(response.status, 200);
    std::vector<std::string> out;
    Value list = ParseJson(response.body);
    if (list.IsArray()) {
      for (const Value& c : list.AsArray())
        out.push_back(TextField(c, "name"));
    }
    return out;
  };
  // Latest first: the counters were created in the order Office coffee, Home, Gym.
  EXPECT_EQ(names(""), (std::vector<std::string>{"Gym", "Home", "Office coffee"}));
  // An increment moves its counter to the head of the list.
  call(&carol, "POST", "/api/v1/counters/" + std::to_string(IntField(office, "id")) + "/increment",
       R"({"value":1})");
  EXPECT_EQ(names(""), (std::vector<std::string>{"Office coffee", "Gym", "Home"}));

  // An empty search is the same as none. Otherwise case is ignored and the description is searched
  // as well: "cups" occurs only there.
  EXPECT_EQ(names("?search="), (std::vector<std::string>{"Office coffee", "Gym", "Home"}));
  EXPECT_EQ(names("?search=OFFICE"), (std::vector<std::string>{"Office coffee"}));
  EXPECT_EQ(names("?search=cups"), (std::vector<std::string>{"Office coffee"}));
  // "+" and "%20" both mean a blank. It matches the name "Office coffee" and the description "two
  // words" of Home; Gym has no blank in either text.
  EXPECT_EQ(names("?search=+"), (std::vector<std::string>{"Office coffee", "Home"}));
  EXPECT_EQ(names("?search=%20"), (std::vector<std::string>{"Office coffee", "Home"}));
  // The underscore acts as the SQL LIKE wildcard for a single character, so "G_m" finds "Gym".
  EXPECT_EQ(names("?search=G_m"), (std::vector<std::string>{"Gym"}));
  EXPECT_EQ(call(&carol, "GET", "/api/v1/counters?search=zzz").body, "null");
}

TEST_F(ApiTest, EntriesWithDateBounds) {
  Value counter = createCounter(alice, R"({"name":"dated"})");
  const std::string id = std::to_string(IntField(counter, "id"));
  const std::string path = "/api/v1/counters/" + id + "/entries";
  EXPECT_EQ(call(&alice, "GET", path).body, "null") << "no entries yet";
  // Entries on three known days, stored directly.
  sql("INSERT INTO counter_entries (counter_id, value, date) VALUES (" + id +
      ", 1, '2025-02-01'), (" + id + ", 2, '2025-02-03'), (" + id + ", 3, '2025-02-05')");

  // Each entry has a value of its own (1, 2 and 3 for the 1st, 3rd and 5th of the month), so the
  // list of values tells which entries came back and in which order.
  auto values = [&](const std::string& query) {
    HttpResponse response = call(&alice, "GET", path + query);
    EXPECT_EQ(response.status, 200) << response.body;
    std::vector<std::int64_t> out;
    Value list = ParseJson(response.body);
    if (list.IsArray()) {
      for (const Value& e : list.AsArray())
        out.push_back(IntField(e, "value"));
    }
    return out;
  };
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(values(""), (V{3, 2, 1})) << "latest date first";
  // Both bounds include their own day: the entry of the 3rd appears with either bound, and alone
  // when both name that day.
  EXPECT_EQ(values("?start_date=2025-02-03"), (V{3, 2}));
  EXPECT_EQ(values("?end_date=2025-02-03"), (V{2, 1}));
  EXPECT_EQ(values("?start_date=2025-02-03&end_date=2025-02-03"), (V{2}));
  // A bound that is not an existing day written as YYYY-MM-DD is dropped without an error, so all
  // three entries come back. The two checks that follow do the same for missing leading zeros and
  // for an added time of day.
  EXPECT_EQ(values("?start_date=2025-02-30"), (V{3, 2, 1})) << "invalid bound ignored";
  EXPECT_EQ(values("?start_date=2025-2-3"), (V{3, 2, 1}));
  EXPECT_EQ(values("?start_date=2025-02-03T00:00:00Z"), (V{3, 2, 1}));
  // Both bounds are valid here but in reverse order, so they are applied and match nothing.
  EXPECT_EQ(call(&alice, "GET", path + "?start_date=2025-02-05&end_date=2025-02-01").body, "null");
  EXPECT_EQ(TextField(ParseJson(call(&alice, "GET", path).body).AsArray()[0], "date"),
            "2025-02-05T00:00:00Z");
  EXPECT_EQ(call(&bob, "GET", path).status, 404);
  EXPECT_EQ(errorText(call(&alice, "GET", "/api/v1/counters/999999/entries")), "Counter not found");
}

TEST_F(ApiTest, StatsWindow) {
  Value counter = createCounter(alice, R"({"name":"stats"})");
  const std::string id = std::to_string(IntField(counter, "id"));
  const std::string path = "/api/v1/counters/" + id + "/stats";
  // Without entries the answer is still an object, with null in place of the list.
  EXPECT_EQ(call(&alice, "GET", path).body, R"({"daily_stats":null})");
  // Totals 5 today, 3 five days ago, 7 twenty days ago (two entries), 9 forty days ago.
  sql("INSERT INTO counter_entries (counter_id, value, date) VALUES (" + id +
      ", 5, CURRENT_DATE), (" + id + ", 3, CURRENT_DATE - 5), (" + id +
      ", 4, CURRENT_DATE - 20), (" + id + ", 3, CURRENT_DATE - 20), (" + id +
      ", 9, CURRENT_DATE - 40)");

  // One total for each day that has entries, latest first. Days without entries do not appear:
  // three such days within the window give three numbers, not thirty.
  auto totals = [&](const std::string& query) {
    HttpResponse response = call(&alice, "GET", path + query);
    EXPECT_EQ(response.status, 200) << response.body;
    std::vector<std::int64_t> out;
    Value body = ParseJson(response.body);
    const Value* stats = body.IsObject() ? body.Find("daily_stats") : nullptr;
    if (stats && stats->IsArray()) {
      for (const Value& s : stats->AsArray())
        out.push_back(IntField(s, "total"));
    }
    return out;
  };
  using V = std::vector<std::int64_t>;
  // The default window of 30 days: the entry of forty days ago is left out, and the two of twenty
  // days ago add up to 4 + 3 = 7.
  const V thirtyDays{5, 3, 7};
  // "+" in a query reads as a blank, so a leading plus sign travels as %2B.
  for (const char* query : {"", "?days=", "?days=abc", "?days=0", "?days=-2", "?days=+7"}) {
    EXPECT_EQ(totals(query), thirtyDays) << query;
  }
  // A window of 7 days reaches the entry of five days ago but not those of twenty days ago. A sign
  // and leading zeros are accepted, as in counter ids.
  for (const char* query : {"?days=7", "?days=%2B7", "?days=007"}) {
    EXPECT_EQ(totals(query), (V{5, 3})) << query;
  }
  // Wide enough for the entry of forty days ago, which shows that it was stored and that only the
  // window kept it out above.
  EXPECT_EQ(totals("?days=60"), (V{5, 3, 7, 9}));
  EXPECT_EQ(call(&bob, "GET", path).status, 404);
}

TEST_F(ApiTest, ConcurrentIncrementsAreAllKept) {
  Value counter = createCounter(bob, R"({"name":"busy"})");
  const std::string path = "/api/v1/counters/" + std::to_string(IntField(counter, "id"));
  constexpr int kClients = 8;
  constexpr int kEach = 500;
  std::atomic<int> created{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // Each thread has a client of its own, and so its own requests in flight beside the others.
    // The captured locals outlive the threads because all of them are joined before the test goes
    // on.
    clients.emplace_back([&] {
      HttpClient client(server->Port(), std::chrono::seconds(60));
      const std::vector<std::pair<std::string, std::string>> headers = {
          {"Authorization", "Bearer " + bob.token}};
      for (int i = 0; i < kEach; ++i) {
        auto response = client.Request("POST", path + "/increment", headers, R"({"value":1})");
        // Failed requests are only left out of the count; the comparison after the join then
        // reports how many are missing.
        if (response && response->status == 201) ++created;
      }
    });
  }
  for (auto& t : clients)
    t.join();
  // 8 clients with 500 requests each make 4000. The first check says that all were accepted, the
  // two below that none of the accepted ones was lost, either from the sum or from the entries.
  EXPECT_EQ(created.load(), kClients * kEach);
  Value read = ParseJson(call(&bob, "GET", path).body);
  EXPECT_EQ(IntField(read, "total_value"), kClients * kEach);
  EXPECT_EQ(IntField(read, "entry_count"), kClients * kEach);
}

// Logins fail as bad credentials while the database is away, without counting against the
// allowance, and work again once it is back.
TEST(ApiDatabaseOutage, LoginAnswersInvalidCredentials) {
  // A database server of its own, since it is stopped and started here, which would break the
  // tests that share the suite's database.
  pgtest::PrivateCluster cluster;
  ASSERT_TRUE(cluster.Start());
  ApiServer::Options options;
  // An allowance of two failed logins per name makes it quick to see whether a failure was
  // counted.
  options.environment = {
      {"JWT_SECRET", kSecret}, {"DATABASE_URL", cluster.Url()}, {"LOGIN_FAILURES_PER_NAME", "2"}};
  ApiServer server(options);
  HttpClient client(server.Port(), std::chrono::seconds(60));
  const std::string credentials = R"({"username":"dave","password":"dave-password"})";
  // Registers dave while the database is up, so the credentials used below are correct and only
  // the outage can make them fail.
  auto registered =
      client.Request("POST", "/api/v1/auth/register", {},
                     R"({"username":"dave","email":"d@example.com","password":"dave-password"})");
  ASSERT_TRUE(registered);
  ASSERT_EQ(registered->status, 201) << registered->body;

  ASSERT_TRUE(cluster.Stop());
  // Four attempts, twice the allowance: if failures during the outage counted, a later one would
  // be answered with 429 instead of 401.
  for (int i = 0; i < 4; ++i) {
    auto refused = client.Request("POST", "/api/v1/auth/login", {}, credentials);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(errorText(*refused), "Invalid credentials");
  }

  ASSERT_TRUE(cluster.Start());
  std::optional<HttpResponse> back;
  // The server may need a moment to reach the database again, so the login is repeated up to 20
  // times with half a second between attempts, about ten seconds of waiting in all.
  for (int attempt = 0; attempt < 20; ++attempt) {
    back = client.Request("POST", "/api/v1/auth/login", {}, credentials);
    if (back && back->status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // `back` is empty if the last attempt got no answer at all, so this must hold before the status
  // is read.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 200) << "the pool reconnects without a restart";
  // Nothing of the outage was counted: the whole allowance of two is left.
  const std::string wrong = R"({"username":"dave","password":"not-daves"})";
  // Two wrong passwords use up the allowance and the third attempt is refused with 429. Had the
  // outage used any of it, the 429 would come sooner. A request without an answer is noted as 0,
  // which matches none of the expected statuses.
  std::vector<int> after;
  for (int i = 0; i < 3; ++i) {
    auto answer = client.Request("POST", "/api/v1/auth/login", {}, wrong);
    after.push_back(answer ? answer->status : 0);
  }
  EXPECT_EQ(after, (std::vector<int>{401, 401, 429}));
}

}  // namespace
}  // namespace quorrel
