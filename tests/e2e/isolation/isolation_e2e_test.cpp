// What one user's trouble must not do to others, end to end: a statement held on a row lock, a
// database backend that stopped answering, and a stream of failed logins.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/decoder.hpp"
#include "platform/json/value.hpp"
#include "tests/support/http/api_server.hpp"
#include "tests/support/pg/pg_testing.hpp"

namespace quorrel {
namespace {

using test_support::ApiServer;
using test_support::HttpClient;
using test_support::HttpResponse;

// The token a registration returned, or an empty string when the answer held none. Call sends it
// as the bearer token of a request made for this account.
struct Account {
  std::string token;
};

// One running server and the requests the tests make of it. Each test builds its own, because the
// settings under test, such as pool size, statement timeout and login limits, are read from the
// environment given at construction. It also keeps the failure counts and table rows of one test
// out of the next.
class Service {
 public:
  explicit Service(test_support::Environment environment) {
    ApiServer::Options options;
    options.environment = std::move(environment);
    server = std::make_unique<ApiServer>(options);
  }

  // Registers through the API, so it costs a password hash on the server. The email and password
  // are derived from the name: "alice" gets the password "alice-password", which the login test
  // relies on. The name is pasted into the JSON as it is, so it must hold no quotes or
  // backslashes.
  Account Register(const std::string& name) {
    auto response = Call(nullptr, "POST", "/api/v1/auth/register",
                         R"({"username":")" + name + R"(","email":")" + name +
                             R"(@example.com","password":")" + name + R"(-password"})");
    EXPECT_EQ(response.status, 201) << response.body;
    return Account{Field(response.body, "token")};
  }

  // Sends one request; a null account means no Authorization header. When no answer comes, it
  // records a test failure and returns an empty response instead of stopping, so callers still
  // check the status they expect.
  HttpResponse Call(const Account* account, std::string_view method, std::string_view target,
                    std::string_view body = {},
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    // A client per call means a request running in a helper thread shares none with the main
    // thread. The 30 seconds must stay well above any server-side timeout a test waits for, or the
    // client would give up before the service answers.
    HttpClient client(server->Port(), std::chrono::seconds(30));
    // The headers were taken by value, so adding to them leaves the caller's list, such as one
    // stored in a case table, unchanged.
    if (account) headers.emplace_back("Authorization", "Bearer " + account->token);
    auto response = client.Request(method, target, headers, body);
    if (!response) {
      ADD_FAILURE() << method << " " << target << ": no answer";
      return {};
    }
    return *response;
  }

  // A counter of the account's own; its id.
  std::string NewCounter(const Account& account, const std::string& name) {
    auto response = Call(&account, "POST", "/api/v1/counters", R"({"name":")" + name + R"("})");
    EXPECT_EQ(response.status, 201) << response.body;
    auto body = json::Decode(response.body);
    const json::Value* id = body ? body->Find("id") : nullptr;
    // The id goes on into URLs and SQL as text, and the integer cast keeps a decimal part out of
    // it. Without a numeric id in the answer the result is "0", after the status check above has
    // had its chance to fail.
    return id && id->IsNumber() ? std::to_string(static_cast<std::int64_t>(id->AsNumber())) : "0";
  }

  // Reads a string member from a JSON object. Text that does not decode, a value that is not an
  // object, a missing key and a member of another type all give an empty string. The result is a
  // copy, since the found value belongs to the decoded document, which ends with this function.
  static std::string Field(const std::string& body, std::string_view key) {
    auto value = json::Decode(body);
    const json::Value* found = value && value->IsObject() ? value->Find(key) : nullptr;
    return found && found->IsString() ? found->AsString() : "";
  }

  // The database of the service, to look at and to lock rows in.
  const std::string& DatabaseUrl() const { return server->DatabaseUrl(); }

  std::unique_ptr<ApiServer> server;
};

// Alice's increment is parked on a row lock while bob, on the same single I/O thread, reads,
// writes and lists. If a waiting statement blocked the thread or used up the connections, bob's
// calls would hang until the lock went away, which happens only after they have returned.
TEST(IsolationE2E, ARowLockedByAnotherSessionHoldsUpNoOtherUsersRequests) {
  // One I/O thread: every request shares its connections (two kept, two more when held up).
  Service service({{"HTTP_THREADS", "1"}, {"DB_CONNECTIONS_PER_THREAD", "4"}});
  Account alice = service.Register("alice"), bob = service.Register("bob");
  const std::string locked = service.NewCounter(alice, "locked");
  const std::string free = service.NewCounter(bob, "free");

  pgtest::Session holder(service.DatabaseUrl());
  ASSERT_TRUE(holder.Exec("BEGIN").ok());
  // Setting the name to itself changes no data but takes the row lock, and the open transaction
  // keeps it until COMMIT.
  ASSERT_TRUE(holder.Exec("UPDATE counters SET name = name WHERE id = " + locked).ok());
  // Stays empty until the increment is answered, which is how the test tells a waiting request
  // from a finished one.
  std::optional<HttpResponse> held;
  std::thread increment([&] {
    held =
        service.Call(&alice, "POST", "/api/v1/counters/" + locked + "/increment", R"({"value":1})");
  });
  // Bob must not start before the database reports a session waiting on a lock; otherwise his
  // requests could run ahead of the increment and show nothing about a held statement.
  ASSERT_TRUE(pgtest::AwaitLockWait(service.DatabaseUrl()));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  HttpResponse read = service.Call(&bob, "GET", "/api/v1/counters/" + free);
  EXPECT_EQ(read.status, 200) << read.body;
  HttpResponse write =
      service.Call(&bob, "POST", "/api/v1/counters/" + free + "/increment", R"({"value":2})");
  EXPECT_EQ(write.status, 201) << write.body;
  HttpResponse list = service.Call(&bob, "GET", "/api/v1/counters");
  EXPECT_EQ(list.status, 200) << list.body;
  EXPECT_FALSE(held.has_value()) << "answered while the lock was held";

  ASSERT_TRUE(holder.Exec("COMMIT").ok());
  // The join comes before the answer is read, so the helper thread has finished writing it.
  increment.join();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->status, 201) << held->body;
}

// A write that reaches the database while another session is taking away what it needs waits
// for that session on the server; once it commits, the write is answered as if it had come
// after: the counter is gone, the name is taken.
TEST(IsolationE2E, AWriteThatLosesARaceIsAnsweredAsAfterTheWinner) {
  Service service({{"HTTP_THREADS", "1"}, {"DB_CONNECTIONS_PER_THREAD", "4"}});
  Account alice = service.Register("alice");
  struct Case {
    // Returns the SQL as a function of the id because the counter is created in the loop, after
    // this table is built. The registration case ignores the id it is given.
    const char* name;
    // What the other session does in its transaction, given the counter's id.
    std::function<std::string(const std::string&)> taking;
    const Account* account;
    std::string method;
    std::function<std::string(const std::string&)> target;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string error;
  };
  auto deleting = [](const std::string& id) { return "DELETE FROM counters WHERE id = " + id; };
  // Makes a function from counter id to URL: path("/entries") applied to "7" gives
  // "/api/v1/counters/7/entries". The tail is copied into a string that the returned lambda owns.
  auto path = [](std::string_view tail) {
    return [tail = std::string(tail)](const std::string& id) {
      return "/api/v1/counters/" + id + tail;
    };
  };
  const std::vector<Case> cases = {
      {"increment",
       deleting,
       &alice,
       "POST",
       path("/increment"),
       R"({"value":1})",
       {},
       404,
       R"({"error":"Counter not found"})"},
      {"increment with a key",
       deleting,
       &alice,
       "POST",
       path("/increment"),
       R"({"value":1})",
       {{"Idempotency-Key", "race-1"}},
       404,
       R"({"error":"Counter not found"})"},
      {"entry on a day",
       deleting,
       &alice,
       "POST",
       path("/entries"),
       R"({"value":2,"date":"2020-01-01"})",
       {},
       404,
       R"({"error":"Counter not found"})"},
      {"import",
       deleting,
       &alice,
       "POST",
       path("/entries/import"),
       R"({"entries":[{"value":3,"date":"2020-01-02"}]})",
       {},
       404,
       R"({"error":"Counter not found"})"},
      {"import with a key",
       deleting,
       &alice,
       "POST",
       path("/entries/import"),
       R"({"entries":[{"value":3,"date":"2020-01-02"}]})",
       {{"Idempotency-Key", "race-2"}},
       404,
       R"({"error":"Counter not found"})"},
      {"entry on a day with a key",
       deleting,
       &alice,
       "POST",
       path("/entries"),
       R"({"value":2,"date":"2020-01-01"})",
       {{"Idempotency-Key", "race-3"}},
       404,
       R"({"error":"Counter not found"})"},
      {"registration",
       [](const std::string&) {
         // The uncommitted row shares the username with the request but not the email, so the
         // conflict is on the name alone. A second insert of the same unique value has to wait
         // until this transaction ends before it can know whether it fails.
         return "INSERT INTO users (username, email, password, created_at, updated_at) VALUES "
                "('racer', 'first@example.com', 'x', now(), now())";
       },
       nullptr,
       "POST",
       [](const std::string&) { return std::string("/api/v1/auth/register"); },
       R"({"username":"racer","email":"second@example.com","password":"racer-password"})",
       {},
       409,
       R"({"error":"Username or email already exists"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh counter per case, since most cases end with theirs deleted.
    const std::string id = service.NewCounter(alice, c.name);
    pgtest::Session other(service.DatabaseUrl());
    ASSERT_TRUE(other.Exec("BEGIN").ok());
    ASSERT_TRUE(other.Exec(c.taking(id)).ok());
    std::optional<HttpResponse> answer;
    std::thread request(
        [&] { answer = service.Call(c.account, c.method, c.target(id), c.body, c.headers); });
    // The result is kept and checked later rather than asserted here: the lock must be released
    // and the thread joined first, or the request would stay blocked and the thread would be left
    // running.
    const bool waited = pgtest::AwaitLockWait(service.DatabaseUrl());
    ASSERT_TRUE(other.Exec("COMMIT").ok());
    request.join();
    EXPECT_TRUE(waited) << "the write never waited for the other session";
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status) << answer->body;
    EXPECT_EQ(answer->body, c.error);
  }
  // The entry and import cases all lost to a delete, so a single row here would mean a write left
  // something behind although it was answered with 404.
  auto entries = pgtest::QueryValue(service.DatabaseUrl(), "SELECT count(*) FROM counter_entries");
  ASSERT_TRUE(entries.ok()) << entries.error().Message();
  EXPECT_EQ(*entries, "0");
}

// SIGSTOP freezes the database processes but leaves their sockets open, so the service sees
// silence, not a closed connection. A frozen process cannot enforce a timeout either, so the
// one-second limit has to take effect on the service's side.
TEST(IsolationE2E, AStoppedBackendFreesTheRequestWithItsErrorAndIsLeftBehind) {
  Service service({{"HTTP_THREADS", "1"},
                   {"DB_CONNECTIONS_PER_THREAD", "2"},
                   {"DB_STATEMENT_TIMEOUT_SECONDS", "1"}});
  Account alice = service.Register("alice");
  const std::string id = service.NewCounter(alice, "steps");
  ASSERT_EQ(service.Call(&alice, "GET", "/api/v1/counters/" + id).status, 200);

  // Collects the server processes behind the service's connections. The query leaves out its own
  // backend, which would otherwise be frozen too, and background processes, which are not client
  // backends.
  auto pids = pgtest::QueryValue(
      service.DatabaseUrl(),
      "SELECT string_agg(pid::text, ' ') FROM pg_stat_activity WHERE datname = "
      "current_database() AND pid <> pg_backend_pid() AND backend_type = 'client backend'");
  ASSERT_TRUE(pids.ok()) << pids.error().Message();
  std::vector<pid_t> stopped;
  // Splits the list at spaces. For "101 102" the first round takes positions 0 to 3 and goes on at
  // 4; there find returns npos, min turns that into the length 7, and the next start, 8, ends the
  // loop.
  for (std::size_t at = 0; at < pids->size();) {
    const std::size_t end = std::min(pids->find(' ', at), pids->size());
    stopped.push_back(static_cast<pid_t>(std::stol(pids->substr(at, end - at))));
    at = end + 1;
  }
  ASSERT_FALSE(stopped.empty());
  for (pid_t pid : stopped) {
    // Signalling needs the database on this machine and the right to signal its processes; where
    // that is not given, the test is skipped rather than failed.
    if (::kill(pid, SIGSTOP) != 0) GTEST_SKIP() << "cannot signal the server's processes";
  }
  // Wakes the processes on every way out of the test from here, a failed assertion included. It is
  // declared after the service and so destroyed before it, which means the backends run again by
  // the time the server is taken down.
  struct Resume {
    std::vector<pid_t> pids;
    ~Resume() {
      for (pid_t pid : pids)
        ::kill(pid, SIGCONT);
    }
  } resume{stopped};

  HttpResponse hung = service.Call(&alice, "GET", "/api/v1/counters/" + id);
  EXPECT_EQ(hung.status, 500);
  EXPECT_EQ(hung.body, R"({"error":"Failed to fetch counter"})");
  // The stopped backend's connection was given up; a new one serves while it is still stopped.
  HttpResponse next = service.Call(&alice, "GET", "/api/v1/counters/" + id);
  EXPECT_EQ(next.status, 200) << next.body;
}

// Walks both limits in one sequence, so the order and number of logins matter: three failures for
// ghost use up that name, and two more under other names bring the address to five.
TEST(IsolationE2E, FailedLoginsAreLimitedPerNameAndPerAddress) {
  // A window long beside the hashes the test waits for (every attempt costs one, unknown names
  // included), so that nothing comes back before the test looks.
  Service service({{"LOGIN_FAILURES_PER_NAME", "3"},
                   {"LOGIN_FAILURES_PER_ADDRESS", "5"},
                   {"LOGIN_FAILURE_WINDOW_SECONDS", "40"}});
  service.Register("alice");
  auto login = [&](const std::string& name, const std::string& password) {
    return service.Call(nullptr, "POST", "/api/v1/auth/login",
                        R"({"username":")" + name + R"(","password":")" + password + R"("})");
  };
  // The seconds until an attempt comes back, within one step of the allowance (40 s / 5).
  auto expectLimited = [](const HttpResponse& response) {
    EXPECT_EQ(response.status, 429);
    EXPECT_EQ(response.body, R"({"error":"Too many login attempts"})");
    const std::string wait = response.Header("Retry-After");
    EXPECT_FALSE(wait.empty());
    const int seconds = wait.empty() ? 0 : std::stoi(wait);
    EXPECT_GE(seconds, 1);
    // The bound has to cover the slower of the two limits: 40 s over 3 attempts is about 13.3 s,
    // rounded up to 14, while 40 s over 5 is 8 s.
    EXPECT_LE(seconds, 14);
    return seconds;
  };
  // Unknown names fail after a password check, and count all the same.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(login("ghost", "x").status, 401);
  // This refusal must not count as a failure of the address. If it did, ghost2 would be the fifth
  // and ghost3 below would get 429 instead of 401.
  expectLimited(login("ghost", "x"));
  {
    SCOPED_TRACE("other names from the same address are not limited by ghost's failures");
    EXPECT_EQ(login("ghost2", "x").status, 401);
    EXPECT_EQ(login("ghost3", "x").status, 401);
  }
  int wait = 0;
  {
    SCOPED_TRACE("the address has now failed five times: every name is refused from it");
    expectLimited(login("ghost4", "x"));
    // The password is right, yet the answer is 429: the address limit applies whatever the
    // credentials are. The wait returned here is the one slept through below.
    wait = expectLimited(login("alice", "alice-password"));
  }
  // An allowance comes back over the window, an attempt at a time.
  std::this_thread::sleep_for(std::chrono::seconds(wait) + std::chrono::milliseconds(100));
  EXPECT_EQ(login("alice", "alice-password").status, 200);
}

}  // namespace
}  // namespace quorrel
