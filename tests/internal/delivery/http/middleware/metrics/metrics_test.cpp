/*
 * Runs requests through a web::Engine in the test's own thread, without sockets, and checks what
 * MetricsMiddleware reports. The first tests put it behind recovery and CORS with a service that
 * only collects calls, to show which requests are recorded and under which path. The last one
 * pairs it with the Prometheus service and a fake clock, then reads the duration and the count
 * from the exported text.
 */
#include "internal/delivery/http/middleware/metrics/metrics.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "platform/prometheus/exposition.hpp"
#include "platform/web/cors.hpp"
#include "platform/web/engine.hpp"
#include "platform/web/recovery.hpp"

namespace quorrel::middleware {
namespace {

using boost::asio::awaitable;

// Owns its strings, because the service is handed views that need not outlive the call.
struct Recorded {
  std::string method;
  std::string path;
  int status;
  std::chrono::nanoseconds duration;
  bool operator==(const Recorded&) const = default;
};

class FakeMetricsService : public metrics::MetricsService {
 public:
  void RecordAuthAttempt(std::string_view, std::string_view) override {}
  void RecordDBOperation(std::string_view, std::string_view) override {}
  void RecordHTTPRequest(std::string_view method, std::string_view path, int statusCode,
                         std::chrono::nanoseconds duration) override {
    // Needs no lock, as serveOnce runs the engine on the calling thread.
    calls.push_back({std::string(method), std::string(path), statusCode, duration});
  }
  void StartMetricsServer(const std::string&) override {}
  std::vector<Recorded> calls;
};

// A clock that moves only when a handler says so.
std::chrono::steady_clock::time_point fakeTime;
// Only differences between readings matter, so it is no problem that the time starts at the
// clock's epoch.
std::chrono::steady_clock::time_point fakeNow() {
  return fakeTime;
}

// A 404 from a matched route: the request still has a route template to record, unlike one that
// matches no route.
awaitable<void> notFound(web::RequestContext& ctx) {
  ctx.JSONError(404, "Counter not found");
  co_return;
}
awaitable<void> ok(web::RequestContext& ctx) {
  ctx.JSON(200, R"({"status":"ok"})");
  co_return;
}
// Any non-empty Authorization value passes. When it is missing, the abort keeps the route's own
// handler from running.
awaitable<void> refuseWithoutToken(web::RequestContext& ctx) {
  if (ctx.Header("Authorization").empty()) ctx.AbortWithStatus(401);
  co_return;
}
// Answers 200, so a request without a route shows up in the metrics as a success with an empty
// path.
awaitable<void> fallbackPage(web::RequestContext& ctx) {
  ctx.Data(200, "text/html; charset=utf-8", "<html></html>");
  co_return;
}
awaitable<void> slow(web::RequestContext& ctx) {
  fakeTime += std::chrono::milliseconds(1500);
  ctx.Status(201);
  co_return;
}
awaitable<void> panics(web::RequestContext&) {
  // The co_return below is never reached; it makes this function a coroutine, so the exception
  // comes up when the chain awaits it.
  throw std::runtime_error("handler failed");
  co_return;
}

// Runs one request through `engine` to its end; returns the final status.
int serveOnce(const web::Engine& engine, std::string method, std::string path,
              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  // The coroutine works on this object by reference, which holds because run() below does not
  // return before the coroutine has finished.
  web::RequestContext ctx;
  ctx.Req().method = std::move(method);
  ctx.Req().path = std::move(path);
  ctx.Req().remoteIP = "127.0.0.1";
  ctx.Req().headers.Add("Host", "api.test");
  for (const auto& [name, value] : headers)
    ctx.Req().headers.Add(name, value);
  boost::asio::io_context io;
  // Rethrowing lets an exception that escapes the chain come out of io.run() and fail the test
  // instead of vanishing.
  boost::asio::co_spawn(io, engine.ServeHTTP(ctx), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  return ctx.StatusCode();
}

// The API's shape in small: recovery, CORS, then the middleware under test, and a few routes.
class MetricsMiddlewareTest : public testing::Test {
 protected:
  void SetUp() override {
    web::CorsConfig cors;
    cors.allowOrigins = {"http://localhost:5173"};
    cors.allowMethods = {"GET", "POST", "PUT", "DELETE", "OPTIONS"};
    cors.allowHeaders = {"Origin", "Content-Type", "Accept", "Authorization"};
    cors.allowCredentials = true;
    // The order decides what is recorded: a request that CORS answers never gets to the metrics,
    // and an exception leaves them on its way to recovery.
    engine_.Use(web::RecoveryMiddleware());
    engine_.Use(web::CorsMiddleware(cors));
    engine_.Use(MetricsMiddleware(service_));
    engine_.GET("/health", {ok});
    web::RouterGroup counters = engine_.Group("/api/v1/counters", {refuseWithoutToken});
    counters.GET("", {ok});
    counters.POST("", {ok});
    counters.GET("/:id", {notFound});
    engine_.GET("/panic", {panics});
    engine_.NoRoute({fallbackPage});
  }

  int serve(std::string method, std::string path,
            std::vector<std::pair<std::string, std::string>> headers = {}) {
    return serveOnce(engine_, std::move(method), std::move(path), headers);
  }

  std::shared_ptr<FakeMetricsService> service_ = std::make_shared<FakeMetricsService>();
  web::Engine engine_;
};

TEST_F(MetricsMiddlewareTest, RecordsTheRouteTemplateAndFinalStatus) {
  struct Case {
    const char* method;
    const char* path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* recordedPath;
  };
  const std::vector<std::pair<std::string, std::string>> token = {{"Authorization", "Bearer x"}};
  // Both requests for counter 5 are recorded under "/:id", whether the handler or the token check
  // answered, so ids do not create new paths. A GET route does not serve HEAD: that request falls
  // to the fallback page, with an empty path.
  const Case cases[] = {
      {"GET", "/api/v1/counters/5", token, 404, "/api/v1/counters/:id"},
      {"GET", "/api/v1/counters/5", {}, 401, "/api/v1/counters/:id"},
      {"GET", "/api/v1/counters", token, 200, "/api/v1/counters"},
      {"GET", "/health", {{"Origin", "http://localhost:5173"}}, 200, "/health"},
      {"GET", "/api/v1/nothing", {}, 200, ""},
      {"PATCH", "/api/v1/counters/1", token, 200, ""},  // no route for PATCH
      {"HEAD", "/health", {}, 200, ""},
      {"BREW", "/pot", {}, 200, ""},  // the method as received; the service folds it
  };
  for (const Case& c : cases) {
    // The fixture's service lives through the whole loop, so earlier calls have to go before the
    // count of one is checked.
    service_->calls.clear();
    EXPECT_EQ(serve(c.method, c.path, c.headers), c.status) << c.method << " " << c.path;
    ASSERT_EQ(service_->calls.size(), 1u) << c.method << " " << c.path;
    EXPECT_EQ(service_->calls[0].method, c.method);
    EXPECT_EQ(service_->calls[0].path, c.recordedPath) << c.path;
    EXPECT_EQ(service_->calls[0].status, c.status) << c.path;
  }
}

TEST_F(MetricsMiddlewareTest, RequestsEndedBeforeItAreNotRecorded) {
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // CORS ends the preflight and the refused origin. The trailing slash is answered with a
  // redirect, 301 for GET and 307 for POST, the latter telling the client to keep method and body.
  // The throwing handler does reach the middleware, but the exception passes through it before
  // anything is recorded.
  const Case cases[] = {
      {"preflight",
       "OPTIONS",
       "/api/v1/counters",
       {{"Origin", "http://localhost:5173"}, {"Access-Control-Request-Method", "POST"}},
       204},
      {"refused origin", "GET", "/api/v1/counters", {{"Origin", "http://localhost:8000"}}, 403},
      {"trailing slash", "GET", "/api/v1/counters/", {}, 301},
      {"trailing slash, POST", "POST", "/api/v1/counters/", {}, 307},
      {"handler panic", "GET", "/panic", {}, 500},
  };
  for (const Case& c : cases) {
    service_->calls.clear();
    EXPECT_EQ(serve(c.method, c.path, c.headers), c.status) << c.what;
    EXPECT_TRUE(service_->calls.empty()) << c.what;
  }
}

TEST(MetricsMiddleware, RecordsTheRestOfTheChainsTimeOnTheService) {
  prometheus::Registry registry;
  auto service = metrics::NewPrometheusMetricsService(registry);
  web::Engine engine;
  // With the fake clock the handler's 1500 ms step is the entire measured time, so the exported
  // numbers are exact.
  engine.Use(MetricsMiddleware(service, fakeNow));
  engine.POST("/slow", {slow});

  EXPECT_EQ(serveOnce(engine, "POST", "/slow"), 201);

  auto families = registry.Gather();
  // Has to stop the test on failure, because the result is dereferenced below.
  ASSERT_TRUE(families.ok());
  std::string text;
  prometheus::WriteText(text, *families);
  // Histogram buckets are cumulative: each counts the observations up to its limit. A request of
  // 1.5 s is therefore missing from the buckets up to 1 and counted in every one from 2.5 to +Inf.
  for (const char* le : {"0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1"}) {
    const std::string line = std::string(
                                 "http_request_duration_seconds_bucket{method=\"POST\","
                                 "path=\"/slow\",le=\"") +
                             le + "\"} 0\n";
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  for (const char* le : {"2.5", "5", "10", "+Inf"}) {
    const std::string line = std::string(
                                 "http_request_duration_seconds_bucket{method=\"POST\","
                                 "path=\"/slow\",le=\"") +
                             le + "\"} 1\n";
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // The sum of 1.5 shows that the duration is exported in seconds and not in milliseconds.
  EXPECT_NE(text.find("http_request_duration_seconds_sum{method=\"POST\",path=\"/slow\"} 1.5\n"),
            std::string::npos);
  EXPECT_NE(text.find("http_requests_total{method=\"POST\",path=\"/slow\",status=\"201\"} 1\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quorrel::middleware
