// The middleware behind a real listening server, spoken to over TCP with hand-written requests,
// so that header handling (case, duplicates, stripped spaces) is the server's own.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "internal/delivery/http/middleware/auth/auth.hpp"
#include "platform/web/recovery.hpp"
#include "tests/support/http/http_client.hpp"
#include "tests/support/http/test_server.hpp"
#include "tests/support/token/token.hpp"

namespace quorrel::middleware {
namespace {

// Both signedToken and the suite's token service use this secret, so hand-made claims pass the
// signature check and are judged on their content.
constexpr const char* kSecret = "http-test-secret";

// Signed claims, given an expiry when they have none.
std::string signedToken(std::string_view claims) {
  // The signature is always good for kSecret, so a refusal of such a token comes from its expiry,
  // its claims or the token check. Claims that carry their own exp, like the expired case with exp
  // 1, keep it.
  return test_support::SignedToken(R"({"alg":"HS256","typ":"JWT"})",
                                   test_support::WithFarExpiry(claims), kSecret);
}

// One request with exactly the given header lines, on a connection of its own.
test_support::HttpResponse send(int port, const std::string& headerLines,
                                const std::string& path = "/api/v1/auth/me") {
  // A fresh connection per request keeps a case from reading bytes left over by the one before it,
  // or from meeting a connection that was already closed.
  test_support::HttpClient client(port);
  // Each header line must bring its own CRLF, because only the closing blank line is added here.
  // With empty headerLines the request holds nothing but Host.
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + headerLines + "\r\n";
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns one.
  EXPECT_TRUE(client.SendRaw(request));
  std::optional<test_support::HttpResponse> response = client.ReadResponse();
  // The failure is recorded and a default response returned, so the caller's comparisons can go on
  // without touching an empty optional.
  if (!response) {
    ADD_FAILURE() << "no HTTP answer to " << headerLines;
    return {};
  }
  return *response;
}

// Users 1 and 2 known at once, 3 only after a wait; user 2 refuses tokens issued before second
// 1000, and user 1 is gone.
class FakeTokenCheck final : public auth::TokenCheck {
 public:
  // An empty optional means the answer is not known without waiting, which sends the middleware on
  // to Accepts. Only user 3 takes that path; the others, 42 included, are answered here.
  std::optional<bool> AcceptsKnown(std::int64_t userID, std::int64_t issuedAt) const override {
    if (userID == 3) return std::nullopt;
    return verdict(userID, issuedAt);
  }
  boost::asio::awaitable<bool> Accepts(base::CallContext, std::int64_t userID,
                                       std::int64_t issuedAt) const override {
    // Counted inside the coroutine body, so the number shows checks that were really awaited.
    ++waits;
    co_return verdict(userID, issuedAt);
  }
  // Mutable because Accepts is const, and atomic because the server side raises it while the test
  // body reads it.
  mutable std::atomic<int> waits = 0;

 private:
  // Both entry points share this rule, so a user gets the same answer with or without the wait.
  // For user 2, 999 is refused and 1000 accepted; a token without iat counts as 0 and is refused.
  static bool verdict(std::int64_t userID, std::int64_t issuedAt) {
    if (userID == 1) return false;
    if (userID == 2) return issuedAt >= 1000;
    return true;
  }
};

// One server serves the whole suite, and its handlers leave their traces in static members. The
// counters are never set back, so a test must take the value before a request and compare the
// difference.
class AuthOverHttp : public ::testing::Test {
 protected:
  // The token service and the check are made before the server, because the route setup hands both
  // to AuthMiddleware.
  static void SetUpTestSuite() {
    jwt = std::make_shared<security::JWTServiceImpl>(kSecret);
    check = std::make_shared<FakeTokenCheck>();
    server = std::make_unique<web::testing::TestServer>([](web::Engine& engine) {
      // Stands for the middleware in front (metrics, request log): it must see every 401.
      engine.Use([](web::RequestContext& ctx) -> boost::asio::awaitable<void> {
        // What follows the await runs only after the rest of the chain has finished, so the status
        // and cause read here are the final ones. A refusal further in must still return through
        // this point.
        co_await ctx.Next();
        outerSawStatus = ctx.StatusCode();
        // The lock is taken after the await, so the mutex is never held while the coroutine is
        // suspended.
        std::lock_guard lock(causeMutex);
        outerSawCause = ctx.FailureCause();
      });
      auto handler = [](web::RequestContext& ctx) -> boost::asio::awaitable<void> {
        // Counted before the identity is asked for, so a run that fails in CallerIdentity still
        // counts. The unguarded route test depends on this order.
        ++handlerRuns;
        const Identity& caller = CallerIdentity(ctx);
        // For user 42 named "alice" the body is {"user_id":42,"username_length":5}, which the
        // accepted cases compare byte for byte.
        ctx.JSON(200, "{\"user_id\":" + std::to_string(caller.userID) +
                          ",\"username_length\":" + std::to_string(caller.username.size()) + "}");
        co_return;
      };
      // The middleware must stand before the handler in the list, since the handler reads the
      // identity that authentication leaves in the context. This route has no token check, so the
      // signed claims alone decide.
      engine.GET("/api/v1/auth/me", {AuthMiddleware(jwt), handler});
      engine.GET("/api/v1/checked", {AuthMiddleware(jwt, check), handler});
      // The same handler on a route registered without the token check.
      engine.GET("/api/v1/unguarded", {web::RecoveryMiddleware(), handler});
    });
  }

  // Ending the server here and not at program exit keeps its middleware from outliving the static
  // mutex and string it writes to.
  static void TearDownTestSuite() { server.reset(); }

  int port() const { return server->Port(); }

  static inline std::shared_ptr<security::JWTServiceImpl> jwt;
  static inline std::shared_ptr<FakeTokenCheck> check;
  static inline std::unique_ptr<web::testing::TestServer> server;
  static inline std::atomic<int> handlerRuns = 0;
  static inline std::atomic<int> outerSawStatus = 0;
  // Guards outerSawCause, which is a string and cannot be atomic. The status needs no lock.
  static inline std::mutex causeMutex;
  static inline std::string outerSawCause;

  // Returns a copy made under the lock, so the caller can compare it while the server goes on
  // writing.
  static std::string sawCause() {
    std::lock_guard lock(causeMutex);
    return outerSawCause;
  }
};

TEST_F(AuthOverHttp, Refusals) {
  // Most cases spoil one thing about this good token, so the refusal can be pinned to that one
  // thing.
  const std::string token = *jwt->GenerateToken(42, "alice");
  struct Case {
    const char* name;
    std::string headerLines;
    std::string_view error;
  };
  // The server strips spaces around a header value before the middleware sees it. "Bearer    "
  // therefore arrives as "Bearer" and fails on format, and a value of spaces alone counts as no
  // header. With two Authorization headers the first decides, so a good second one does not help.
  const Case cases[] = {
      {"no header", "", kAuthHeaderRequired},
      {"empty header", "Authorization:\r\n", kAuthHeaderRequired},
      {"only spaces", "Authorization:    \r\n", kAuthHeaderRequired},
      {"lower-case scheme", "Authorization: bearer " + token + "\r\n", kAuthInvalidFormat},
      {"another scheme", "Authorization: Token " + token + "\r\n", kAuthInvalidFormat},
      {"scheme alone", "Authorization: Bearer\r\n", kAuthInvalidFormat},
      {"scheme and trailing spaces", "Authorization: Bearer    \r\n", kAuthInvalidFormat},
      {"two spaces", "Authorization: Bearer  " + token + "\r\n", kAuthInvalidFormat},
      {"a third part", "Authorization: Bearer " + token + " x\r\n", kAuthInvalidFormat},
      {"tab for the space", "Authorization: Bearer\t" + token + "\r\n", kAuthInvalidFormat},
      {"not a token", "Authorization: Bearer abc\r\n", kAuthInvalidToken},
      {"bad signature", "Authorization: Bearer " + token.substr(0, token.size() - 2) + "AA\r\n",
       kAuthInvalidToken},
      {"expired",
       "Authorization: Bearer " + signedToken(R"({"exp":1,"user_id":1,"username":"a"})") + "\r\n",
       kAuthInvalidToken},
      {"two segments", "Authorization: Bearer " + token.substr(0, token.rfind('.')) + "\r\n",
       kAuthInvalidToken},
      {"first of two headers is bad",
       "Authorization: Bearer junk\r\nAuthorization: Bearer " + token + "\r\n", kAuthInvalidToken},
      {"user_id as text",
       "Authorization: Bearer " + signedToken(R"({"user_id":"7","username":"a"})") + "\r\n",
       kAuthInvalidClaims},
      {"username missing", "Authorization: Bearer " + signedToken(R"({"user_id":7})") + "\r\n",
       kAuthInvalidClaims},
  };
  for (const Case& c : cases) {
    // Read just before the request, so that an unchanged count afterwards proves the refusal came
    // before the handler.
    const int runsBefore = handlerRuns.load();
    test_support::HttpResponse reply = send(port(), c.headerLines);
    EXPECT_EQ(reply.status, 401) << c.name;
    EXPECT_EQ(reply.body, "{\"error\":\"" + std::string(c.error) + "\"}") << c.name;
    EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8") << c.name;
    EXPECT_EQ(handlerRuns.load(), runsBefore) << c.name << ": the handler ran";
    // Shows that a refusal stops the handler but not the outer middleware, whose code after the
    // await still sees the 401.
    EXPECT_EQ(outerSawStatus.load(), 401) << c.name;
  }
}

TEST_F(AuthOverHttp, AcceptedTokensReachTheHandler) {
  const std::string token = *jwt->GenerateToken(42, "alice");
  struct Case {
    const char* name;
    std::string headerLines;
    std::string body;
  };
  // A user_id of 7.9 is cut to 7. The id 987654321012 needs more than 32 bits, so a narrowing
  // anywhere on the way would show. No user lookup happens on this route, so an unknown user
  // passes.
  const Case cases[] = {
      {"plain", "Authorization: Bearer " + token + "\r\n", R"({"user_id":42,"username_length":5})"},
      {"header name in another case", "aUTHORIZATION: Bearer " + token + "\r\n",
       R"({"user_id":42,"username_length":5})"},
      {"spaces around the value", "Authorization:    Bearer " + token + "   \r\n",
       R"({"user_id":42,"username_length":5})"},
      {"first of two headers is good",
       "Authorization: Bearer " + token + "\r\nAuthorization: Bearer junk\r\n",
       R"({"user_id":42,"username_length":5})"},
      {"fractional user_id",
       "Authorization: Bearer " + signedToken(R"({"user_id":7.9,"username":"bob"})") + "\r\n",
       R"({"user_id":7,"username_length":3})"},
      {"user without a row still passes",
       "Authorization: Bearer " + *jwt->GenerateToken(987654321012, "ghost") + "\r\n",
       R"({"user_id":987654321012,"username_length":5})"},
  };
  for (const Case& c : cases) {
    const int runsBefore = handlerRuns.load();
    test_support::HttpResponse reply = send(port(), c.headerLines);
    EXPECT_EQ(reply.status, 200) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.body, c.body) << c.name;
    // Exactly one more run: the request reached the handler and was not handled twice.
    EXPECT_EQ(handlerRuns.load(), runsBefore + 1) << c.name;
    EXPECT_EQ(outerSawStatus.load(), 200) << c.name;
  }
}

// A handler that acts as the caller, on a route where no token was checked, has no user to act
// as, not even with a good token in the request: it fails with 500 before doing anything, and
// the request's failure cause says why.
TEST_F(AuthOverHttp, ARouteWithoutTheTokenCheckCannotActAsAUser) {
  const std::string token = *jwt->GenerateToken(42, "alice");
  // The good token makes no difference, because nothing on this route reads it into an identity.
  const std::string headers[] = {"", "Authorization: Bearer " + token + "\r\n"};
  for (const std::string& headerLines : headers) {
    SCOPED_TRACE(headerLines);
    const int runsBefore = handlerRuns.load();
    test_support::HttpResponse reply = send(port(), headerLines, "/api/v1/unguarded");
    EXPECT_EQ(reply.status, 500);
    // The body stays empty: the reason is kept in the failure cause for the outer middleware and
    // is not sent to the client.
    EXPECT_EQ(reply.body, "");
    // The handler did start; it failed when it asked for the caller, after raising the count.
    EXPECT_EQ(handlerRuns.load(), runsBefore + 1);
    EXPECT_EQ(outerSawStatus.load(), 500);
    EXPECT_EQ(sawCause(),
              "the route acts as a user, but no authentication ran before it in its chain");
  }
}

TEST_F(AuthOverHttp, TheTokenCheckRefusesWhatItNoLongerAccepts) {
  struct Case {
    const char* name;
    std::string claims;
    int status;
    bool waited;
  };
  // The bound is inclusive: for user 2, iat 999 is refused and 1000 passes. The waited column is
  // true only for user 3, for whom AcceptsKnown has no answer.
  const Case cases[] = {
      {"a user that is gone", R"({"iat":5000,"user_id":1,"username":"a"})", 401, false},
      {"issued before the user's tokens are valid", R"({"iat":999,"user_id":2,"username":"b"})",
       401, false},
      {"no iat: issued at 0", R"({"user_id":2,"username":"b"})", 401, false},
      {"issued in the second they are valid from", R"({"iat":1000,"user_id":2,"username":"b"})",
       200, false},
      {"known only after a wait", R"({"iat":1,"user_id":3,"username":"c"})", 200, true},
  };
  for (const Case& c : cases) {
    const int runsBefore = handlerRuns.load();
    const int waitsBefore = check->waits.load();
    auto reply =
        send(port(), "Authorization: Bearer " + signedToken(c.claims) + "\r\n", "/api/v1/checked");
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    if (c.status == 401) {
      // The body is the same whether the user is gone or the token too old, so the client is not
      // told which.
      EXPECT_EQ(reply.body, R"({"error":"Invalid token"})") << c.name;
      EXPECT_EQ(outerSawStatus.load(), 401) << c.name;
    }
    EXPECT_EQ(handlerRuns.load(), runsBefore + (c.status == 200 ? 1 : 0)) << c.name;
    // An answer known at once must not lead to a wait as well, so the count may rise only for user
    // 3.
    EXPECT_EQ(check->waits.load(), waitsBefore + (c.waited ? 1 : 0)) << c.name;
  }
}

}  // namespace
}  // namespace quorrel::middleware
