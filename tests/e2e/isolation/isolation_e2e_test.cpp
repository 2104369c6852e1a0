// What one user's trouble must not do to others, end to end: a statement held on a row lock, a
// database backend that stopped answering, and a stream of failed logins.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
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

struct Account {
  std::string token;
};

class Service {
 public:
  explicit Service(test_support::Environment environment) {
    ApiServer::Options options;
    options.environment = std::move(environment);
    server = std::make_unique<ApiServer>(options);
  }

  Account Register(const std::string& name) {
    auto response = Call(nullptr, "POST", "/api/v1/auth/register",
                         R"({"username":")" + name + R"(","email":")" + name +
                             R"(@example.com","password":")" + name + R"(-password"})");
    EXPECT_EQ(response.status, 201) << response.body;
    return Account{Field(response.body, "token")};
  }

  HttpResponse Call(const Account* account, std::string_view method, std::string_view target,
                    std::string_view body = {}) {
    HttpClient client(server->Port(), std::chrono::seconds(30));
    std::vector<std::pair<std::string, std::string>> headers;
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
    return id && id->IsNumber() ? std::to_string(static_cast<std::int64_t>(id->AsNumber())) : "0";
  }

  static std::string Field(const std::string& body, std::string_view key) {
    auto value = json::Decode(body);
    const json::Value* found = value && value->IsObject() ? value->Find(key) : nullptr;
    return found && found->IsString() ? found->AsString() : "";
  }

  // The database of the service, to look at and to lock rows in.
  const std::string& DatabaseUrl() const { return server->DatabaseUrl(); }

  std::unique_ptr<ApiServer> server;
};

TEST(IsolationE2E, ARowLockedByAnotherSessionHoldsUpNoOtherUsersRequests) {
  // One I/O thread: every request shares its connections (two kept, two more when held up).
  Service service({{"HTTP_THREADS", "1"}, {"DB_CONNECTIONS_PER_THREAD", "4"}});
  Account alice = service.Register("alice"), bob = service.Register("bob");
  const std::string locked = service.NewCounter(alice, "locked");
  const std::string free = service.NewCounter(bob, "free");

  pgtest::Session holder(service.DatabaseUrl());
  ASSERT_TRUE(holder.Exec("BEGIN").ok());
  ASSERT_TRUE(holder.Exec("UPDATE counters SET name = name WHERE id = " + locked).ok());
  std::optional<HttpResponse> held;
  std::thread increment([&] {
    held =
        service.Call(&alice, "POST", "/api/v1/counters/" + locked + "/increment", R"({"value":1})");
  });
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
  increment.join();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->status, 201) << held->body;
}

TEST(IsolationE2E, AStoppedBackendFreesTheRequestWithItsErrorAndIsLeftBehind) {
  Service service({{"HTTP_THREADS", "1"},
                   {"DB_CONNECTIONS_PER_THREAD", "2"},
                   {"DB_STATEMENT_TIMEOUT_SECONDS", "1"}});
  Account alice = service.Register("alice");
  const std::string id = service.NewCounter(alice, "steps");
  ASSERT_EQ(service.Call(&alice, "GET", "/api/v1/counters/" + id).status, 200);

  auto pids = pgtest::QueryValue(
      service.DatabaseUrl(),
      "SELECT string_agg(pid::text, ' ') FROM pg_stat_activity WHERE datname = "
      "current_database() AND pid <> pg_backend_pid() AND backend_type = 'client backend'");
  ASSERT_TRUE(pids.ok()) << pids.error().Message();
  std::vector<pid_t> stopped;
  for (std::size_t at = 0; at < pids->size();) {
    const std::size_t end = std::min(pids->find(' ', at), pids->size());
    stopped.push_back(static_cast<pid_t>(std::stol(pids->substr(at, end - at))));
    at = end + 1;
  }
  ASSERT_FALSE(stopped.empty());
  for (pid_t pid : stopped) {
    if (::kill(pid, SIGSTOP) != 0) GTEST_SKIP() << "cannot signal the server's processes";
  }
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
    EXPECT_LE(seconds, 14);
    return seconds;
  };
  // Unknown names fail after a password check, and count all the same.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(login("ghost", "x").status, 401);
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
    wait = expectLimited(login("alice", "alice-password"));
  }
  // An allowance comes back over the window, an attempt at a time.
  std::this_thread::sleep_for(std::chrono::seconds(wait) + std::chrono::milliseconds(100));
  EXPECT_EQ(login("alice", "alice-password").status, 200);
}

}  // namespace
}  // namespace quorrel
