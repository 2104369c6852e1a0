// The HTTP layer of the real service: CORS, redirects, the fallback, the front-end files, client
// addresses and the request log, over real HTTP against the quorrel-api process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/http/api_server.hpp"

namespace quorrel {
namespace {

using test_support::ApiServer;
using test_support::HttpClient;
using test_support::HttpResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One constant serves as the file content and as the expectation: the fallback tests compare
// bodies with it and Content-Length with its size, so the page can change here without touching
// them.
const std::string kPage = "<!doctype html><title>Quorrel</title>";

// Paths map to contents. The exact text of app.js matters, because a range test expects its first
// seven bytes to be "console".
ApiServer::Options withFrontEnd() {
  ApiServer::Options options;
  options.files = {{"frontend/build/index.html", kPage},
                   {"frontend/build/static/app.js", "console.log('app');\n"},
                   {"frontend/build/sw.js", "self.skipWaiting();\n"}};
  return options;
}

// The server process starts once for the suite and is shared by its tests, so its output holds
// whatever earlier tests of the same run sent. Queries such as ?cors=1 or ?ip1 keep one test's log
// lines apart from another's; a new test that counts lines needs a target of its own.
class HttpE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ApiServer(withFrontEnd()); }
  static void TearDownTestSuite() {
    // The suite owns the process through this raw pointer, so nothing else may delete it. Clearing
    // it keeps a stale address from being used after tear-down.
    delete server_;
    server_ = nullptr;
  }
  // Request log entries written for `path` (exactly that value of "path").
  static std::vector<std::string> entriesFor(const std::string& path, std::size_t atLeast) {
    // Both quotes belong to the searched text, so "/health" does not pick up an entry for
    // "/health?cors=1".
    return server_->WaitForLines("\"path\":\"" + path + "\"", atLeast);
  }
  // Looks at the output as it is now, without waiting, and counts lines, not occurrences. Call
  // flushLogs first when the expected count is zero, or an entry still on its way would make the
  // test pass wrongly.
  static std::size_t countLines(const std::string& text) {
    std::size_t n = 0;
    for (const std::string& line : test_support::SplitLines(server_->Stdout())) {
      if (line.find(text) != std::string::npos) ++n;
    }
    return n;
  }
  // A request whose end is marked in the log by a /health request with a unique query, so that
  // a test can tell that anything the first one would have logged is already written.
  static void flushLogs(const std::string& marker) {
    // The requests of interest must already have been answered before this is called. The marker
    // must be new to this server, because an old line with the same marker would end the waits at
    // once.
    HttpClient client(server_->Port());
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on.
    ASSERT_TRUE(client.Request("GET", "/health?" + marker));
    // The result is dropped because the wait is what counts. The request log and the access log
    // are separate lines, so both are awaited.
    entriesFor("/health?" + marker, 1);
    server_->WaitForLines(" \"/health?" + marker + "\"", 1);  // its access line
  }

  static ApiServer* server_;
};

ApiServer* HttpE2E::server_ = nullptr;

// Keeps the order of the response and any repeated names, so a comparison with a vector also
// checks order. The rfind call with position 0 is a prefix test, and it is sensitive to case.
std::vector<std::string> corsHeaderNames(const HttpResponse& r) {
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) {
    if (name.rfind("Access-Control-", 0) == 0) names.push_back(name);
  }
  return names;
}

TEST_F(HttpE2E, Health) {
  HttpClient client(server_->Port());
  auto r = client.Request("GET", "/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"status":"ok"})");
  EXPECT_EQ(r->Header("Content-Type"), "application/json; charset=utf-8");
  // A request without an Origin header is not a CORS request, so the answer carries none of these
  // headers.
  EXPECT_TRUE(corsHeaderNames(*r).empty());
}

// Runs in two passes: first every response is checked, then, after the logs are flushed, the lines
// each target left behind. The number in ?cors=N ties a log line to its case, so a new case needs
// a new number.
TEST_F(HttpE2E, CrossOriginRequests) {
  const std::string host = "127.0.0.1:" + std::to_string(server_->Port());
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    Headers headers;
    int status;
    // Whether the request log has an entry. The access log is expected to have one line either
    // way.
    bool logged;
  } cases[] = {
      {"allowed origin", "GET", "/health?cors=1", {{"Origin", "http://localhost:5173"}}, 200, true},
      {"other allowed origin",
       "GET",
       "/health?cors=2",
       {{"Origin", "http://localhost:3000"}},
       200,
       true},
      {"refused origin",
       "GET",
       "/health?cors=3",
       {{"Origin", "http://localhost:8000"}},
       403,
       false},
      {"origin compared with case",
       "GET",
       "/health?cors=4",
       {{"Origin", "HTTP://localhost:5173"}},
       403,
       false},
      {"same host",
       "GET",
       "/health?cors=5",
       {{"Origin", "http://" + host}, {"Host", host}},
       200,
       true},
      {"same host over https",
       "GET",
       "/health?cors=6",
       {{"Origin", "https://" + host}, {"Host", host}},
       200,
       true},
      {"preflight",
       "OPTIONS",
       "/api/v1/counters?cors=7",
       {{"Origin", "http://localhost:5173"}, {"Access-Control-Request-Method", "PATCH"}},
       204,
       false},
      {"refused preflight",
       "OPTIONS",
       "/api/v1/counters?cors=8",
       {{"Origin", "http://localhost:8000"}},
       403,
       false},
  };
  HttpClient client(server_->Port());
  for (const Case& c : cases) {
    auto r = client.Request(c.method, c.target, c.headers);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    // Relies on Origin being the first header of each case; a new case must keep that order.
    const std::string origin = c.headers[0].second;
    if (c.status == 403) {
      // A refusal gives the caller nothing to work with: an empty body, no CORS headers and no
      // Vary.
      EXPECT_EQ(r->body, "") << c.name;
      EXPECT_TRUE(corsHeaderNames(*r).empty()) << c.name;
      EXPECT_FALSE(r->HasHeader("Vary")) << c.name;
    } else if (c.status == 204) {
      EXPECT_EQ(r->body, "");
      // The vector comparison fixes the order of the headers as well as the set.
      EXPECT_EQ(
          corsHeaderNames(*r),
          (std::vector<std::string>{"Access-Control-Allow-Credentials",
                                    "Access-Control-Allow-Methods", "Access-Control-Allow-Headers",
                                    "Access-Control-Max-Age", "Access-Control-Allow-Origin"}));
      EXPECT_EQ(r->Header("Access-Control-Allow-Credentials"), "true");
      // The list is fixed and does not depend on the method asked for: the case requests PATCH and
      // still gets 204 with a list that lacks PATCH.
      EXPECT_EQ(r->Header("Access-Control-Allow-Methods"), "GET,POST,PUT,DELETE,OPTIONS");
      EXPECT_EQ(r->Header("Access-Control-Allow-Headers"),
                "Origin,Content-Type,Accept,Authorization,Idempotency-Key");
      // In seconds, so a browser may reuse the preflight answer for 12 hours.
      EXPECT_EQ(r->Header("Access-Control-Max-Age"), "43200");
      // The origin itself is echoed, not "*", because browsers reject a wildcard when credentials
      // are allowed.
      EXPECT_EQ(r->Header("Access-Control-Allow-Origin"), origin);
      EXPECT_EQ(r->HeaderValues("Vary"),
                (std::vector<std::string>{"Origin", "Access-Control-Request-Method",
                                          "Access-Control-Request-Headers"}));
    } else if (std::string_view(c.name).rfind("same host", 0) == 0) {
      // The branch is chosen by the start of the case's name, so these names are not mere labels.
      // Renaming "same host over https" would send it to the last branch, which expects
      // Access-Control-Allow-Origin. An Origin whose host and port equal the Host header counts as
      // same-origin, whatever the scheme.
      EXPECT_TRUE(corsHeaderNames(*r).empty()) << c.name;
      EXPECT_EQ(r->body, R"({"status":"ok"})");
    } else {
      EXPECT_EQ(r->body, R"({"status":"ok"})");
      EXPECT_EQ(r->Header("Access-Control-Allow-Origin"), origin) << c.name;
      EXPECT_EQ(r->Header("Access-Control-Allow-Credentials"), "true") << c.name;
      // The answer differs by origin, so caches must keep one copy for each.
      EXPECT_EQ(r->HeaderValues("Vary"), std::vector<std::string>{"Origin"}) << c.name;
    }
  }
  // Several cases expect a count of zero, which means something only once late lines have had
  // their chance to appear.
  flushLogs("cors-done");
  for (const Case& c : cases) {
    // The access log sees every request that entered the chain; the request log only those
    // that got past CORS.
    EXPECT_EQ(countLines("\"path\":\"" + std::string(c.target) + "\""), c.logged ? 1u : 0u)
        << c.name;
    // The leading space picks out the access line. In a JSON entry the quoted target follows a
    // colon, so it does not match here.
    EXPECT_EQ(countLines(" \"" + std::string(c.target) + "\""), 1u) << c.name;
  }
}

// The query survives the redirect, and the slash can be added as well as removed. GET is answered
// with 301 and HEAD with 307, which tells the client to repeat the same method.
TEST_F(HttpE2E, TrailingSlashRedirectsAreNotLogged) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* location;
  } cases[] = {
      {"GET", "/health/", 301, "/health"},
      {"GET", "/health/?tsr=1", 301, "/health?tsr=1"},
      {"HEAD", "/static", 307, "/static/"},
  };
  HttpClient client(server_->Port());
  for (const Case& c : cases) {
    // The origin is an allowed one, so the missing CORS headers show that the redirect is answered
    // without the CORS step.
    auto r = client.Request(c.method, c.target, {{"Origin", "http://localhost:5173"}});
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    EXPECT_EQ(r->Header("Location"), c.location) << c.target;
    EXPECT_TRUE(corsHeaderNames(*r).empty()) << c.target;
  }
  // Sent without a query, so the link in the body is the bare path.
  auto r = client.Request("GET", "/health/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "<a href=\"/health\">Moved Permanently</a>.\n\n");
  flushLogs("tsr-done");
  for (const Case& c : cases) {
    // Both logs put the target in quotes, so this one search covers them together. The [web-debug]
    // redirect line shows the path without quotes and is therefore not counted.
    EXPECT_EQ(countLines("\"" + std::string(c.target) + "\""), 0u) << c.target;
  }
}

// The cases include a known path with a method it has no route for: HEAD /health gets the page,
// not the JSON that GET returns, and PATCH on a counter gets it too, not a 405. A missing file
// under /static/ also falls through to the page.
TEST_F(HttpE2E, UnmatchedRequestsGetTheFrontEndPage) {
  struct Case {
    const char* method;
    const char* target;
  } cases[] = {
      {"GET", "/api/v1/nothing"}, {"PATCH", "/api/v1/counters/1"},
      {"POST", "/no/such/page"},  {"GET", "/static/missing.js"},
      {"HEAD", "/health"},        {"GET", "/"},
  };
  HttpClient client(server_->Port());
  for (const Case& c : cases) {
    auto r = client.Request(c.method, c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, 200) << c.method << " " << c.target;
    EXPECT_EQ(r->Header("Content-Type"), "text/html; charset=utf-8") << c.target;
    EXPECT_EQ(r->Header("Content-Length"), std::to_string(kPage.size())) << c.target;
    // HEAD keeps the page's Content-Length but must have no body.
    EXPECT_EQ(r->body, std::string_view(c.method) == "HEAD" ? "" : kPage) << c.target;
  }
  // An unknown API path is a normal 200 to the request log, at level info, because the page was
  // served.
  auto entries = entriesFor("/api/v1/nothing", 1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].find(R"("level":"info")"), std::string::npos) << entries[0];
  EXPECT_NE(entries[0].find(R"("status":200)"), std::string::npos) << entries[0];
}

TEST_F(HttpE2E, FrontEndFiles) {
  HttpClient client(server_->Port());
  // The service worker at the root, as a script: not the page, which every other path gets.
  auto worker = client.Request("GET", "/sw.js");
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->status, 200);
  EXPECT_EQ(worker->body, "self.skipWaiting();\n");
  EXPECT_EQ(worker->Header("Content-Type"), "text/javascript; charset=utf-8");
  // With no-cache the browser may store the script but must ask again before each use.
  EXPECT_EQ(worker->Header("Cache-Control"), "no-cache");

  // This request must come before the table below, which takes its Last-Modified value for the 304
  // case.
  auto first = client.Request("GET", "/static/app.js");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "console.log('app');\n");
  EXPECT_EQ(first->Header("Content-Type"), "text/javascript; charset=utf-8");
  const std::string modified = first->Header("Last-Modified");
  ASSERT_FALSE(modified.empty());

  // A null body or location means "not checked", while "" demands an empty body. Range ends are
  // inclusive, so bytes=0-6 is seven bytes, "console". The two 400 cases hold the same ".." once
  // in plain form and once as %2e%2e, so the check has to see the decoded path.
  struct Case {
    const char* method;
    const char* target;
    Headers headers;
    int status;
    const char* body;
    const char* location;
  } cases[] = {
      {"GET", "/static/app.js", {{"If-Modified-Since", modified}}, 304, "", nullptr},
      {"GET", "/static/app.js", {{"Range", "bytes=0-6"}}, 206, "console", nullptr},
      {"HEAD", "/static/app.js", {}, 200, "", nullptr},
      {"GET", "/static/", {}, 404, nullptr, nullptr},
      {"GET", "/index.html", {}, 301, nullptr, "./"},
      {"GET", "/static/../../etc/passwd", {}, 400, "invalid URL path\n", nullptr},
      {"GET", "/x/%2e%2e/y", {}, 400, "invalid URL path\n", nullptr},
  };
  for (const Case& c : cases) {
    auto r = client.Request(c.method, c.target, c.headers);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target;
    if (c.body) {
      EXPECT_EQ(r->body, c.body) << c.target;
    }
    if (c.location) {
      EXPECT_EQ(r->Header("Location"), c.location) << c.target;
    }
  }
}

TEST_F(HttpE2E, ClientAddressFromProxyHeaders) {
  struct Case {
    const char* marker;
    Headers headers;
    const char* ip;
  } cases[] = {
      {"ip1", {{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}}, "203.0.113.7"},
      {"ip2", {{"X-Forwarded-For", "nonsense"}}, "127.0.0.1"},
      {"ip3", {{"X-Forwarded-For", "nonsense"}, {"X-Real-IP", "198.51.100.9"}}, "198.51.100.9"},
      {"ip4", {{"X-Real-IP", "2001:db8::5"}}, "2001:db8::5"},
      {"ip5", {}, "127.0.0.1"},
  };
  HttpClient client(server_->Port());
  for (const Case& c : cases) {
    // All requests go out before any log is read; the marker in the query pairs each entry with
    // its case.
    ASSERT_TRUE(client.Request("GET", std::string("/health?") + c.marker, c.headers));
  }
  for (const Case& c : cases) {
    auto entries = entriesFor(std::string("/health?") + c.marker, 1);
    ASSERT_EQ(entries.size(), 1u) << c.marker;
    EXPECT_NE(entries[0].find("\"client_ip\":\"" + std::string(c.ip) + "\""), std::string::npos)
        << entries[0];
    auto access = server_->WaitForLines(std::string(" \"/health?") + c.marker + "\"", 1);
    ASSERT_EQ(access.size(), 1u);
    // The space before and the " |" after hold the address to its whole column, so a longer
    // address that merely contains it does not match.
    EXPECT_NE(access[0].find(std::string(" ") + c.ip + " |"), std::string::npos) << access[0];
  }
}

TEST_F(HttpE2E, RequestEntryShape) {
  HttpClient client(server_->Port());
  // The target is logged as it was sent: "+" and "%20" are not decoded, which is why the same text
  // finds the entry below.
  ASSERT_TRUE(client.Request("GET", "/health?shape=1+x%20", {{"User-Agent", "e2e-agent/1.0"}}));
  ASSERT_TRUE(client.Request("GET", "/static/"));  // 404
  ASSERT_TRUE(client.Request("GET", "/a/../b"));   // 400
  auto entries = entriesFor("/health?shape=1+x%20", 1);
  ASSERT_EQ(entries.size(), 1u);
  const std::string& line = entries[0];
  // The whole list is compared, so a key added to or dropped from the entry fails here. The two
  // timestamps are separate keys.
  EXPECT_EQ(test_support::JsonKeys(line),
            (std::vector<std::string>{"client_ip", "environment", "fields.timestamp", "latency",
                                      "level", "message", "method", "path", "service", "status",
                                      "timestamp", "user_agent", "version"}));
  for (const char* part :
       {R"("client_ip":"127.0.0.1")", R"("environment":"development")", R"("level":"info")",
        R"("message":"HTTP Request")", R"("method":"GET")", R"("service":"quorrel-app")",
        R"("status":200,)", R"("user_agent":"e2e-agent/1.0")", R"("version":"1.0.0")"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
  // The unit is an alternation, not a character class, because µ takes two bytes in UTF-8.
  EXPECT_THAT(line, ::testing::ContainsRegex(R"re("latency":"[0-9.]+(ns|µs|ms|s)")re"));
  EXPECT_THAT(
      line,
      ::testing::ContainsRegex(
          R"re("fields.timestamp":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})")re"));

  // Client errors are logged as warnings. These requests send no User-Agent, and the entry then
  // has an empty string instead of lacking the key.
  auto notFound = entriesFor("/static/", 1);
  ASSERT_EQ(notFound.size(), 1u);
  EXPECT_NE(notFound[0].find(R"("level":"warning")"), std::string::npos) << notFound[0];
  EXPECT_NE(notFound[0].find(R"("status":404)"), std::string::npos);
  EXPECT_NE(notFound[0].find(R"("user_agent":"")"), std::string::npos);
  auto bad = entriesFor("/a/../b", 1);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_NE(bad[0].find(R"("level":"warning")"), std::string::npos) << bad[0];
}

TEST_F(HttpE2E, BadInputGetsAStatusAndOthersAreUndisturbed) {
  // This connection stays open with half a header for the whole test, so the cases below and the
  // last request must be served while the server still waits for it.
  HttpClient idle(server_->Port());
  ASSERT_TRUE(idle.SendRaw("GET /health HTTP/1.1\r\nHo"));  // never finished
  // The second request announces 2000000 bytes and sends none of them, so the 413 has to follow
  // from Content-Length alone. The third carries a single header value of 200000 characters.
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"garbage", "\x01\x02 nonsense\r\n\r\n", 400},
      {"body too large", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 2000000\r\n\r\n", 413},
      {"huge header", "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(200000, 'a') + "\r\n\r\n",
       431},
  };
  for (const Case& c : cases) {
    // A new connection for each case, since the server is expected to close it after the error.
    // The response is read first and the close checked after it.
    HttpClient client(server_->Port());
    ASSERT_TRUE(client.SendRaw(c.request)) << c.name;
    auto r = client.ReadResponse();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_TRUE(client.ServerClosed()) << c.name;
  }
  HttpClient client(server_->Port());
  auto r = client.Request("GET", "/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// Depends on the default environment, development. The release-mode test below covers the
// opposite.
TEST_F(HttpE2E, DebugModeDiagnostics) {
  HttpClient client(server_->Port());
  ASSERT_TRUE(client.Request("GET", "/health/?diag=1"));
  // The query appears only on the target side of the line, after the arrow.
  auto redirect =
      server_->WaitForLines("[web-debug] redirecting request 301: /health/ --> /health?diag=1");
  EXPECT_EQ(redirect.size(), 1u) << server_->Stdout();
  const std::string out = server_->Stdout();
  // Method in 6 columns, path in 25, the handler's name and the chain's length.
  for (
      const char* pattern :
      {R"re(\[web-debug\] GET    /health                   --> health \([0-9]+ handlers\))re",
       R"re(\[web-debug\] GET    /static/\*filepath         --> static files \([0-9]+ handlers\))re",
       R"re(\[web-debug\] HEAD   /                         --> file \([0-9]+ handlers\))re"}) {
    // The number of handlers is left open, so adding a step to the chain does not break these
    // patterns.
    EXPECT_THAT(out, ::testing::ContainsRegex(pattern));
  }
  // The newline ends the port, so a longer number starting with the same digits does not match.
  EXPECT_NE(out.find("[web-debug] Listening and serving HTTP on :" +
                     std::to_string(server_->Port()) + "\n"),
            std::string::npos);
}

// Needs its own process because the environment is read by the server it starts. The first request
// is a redirect, which in development would write a diagnostic line.
TEST(HttpStartup, ReleaseModeWritesNoDiagnostics) {
  ApiServer::Options options = withFrontEnd();
  options.environment = {{"ENVIRONMENT", "production"}};
  ApiServer server(options);
  HttpClient client(server.Port());
  ASSERT_TRUE(client.Request("GET", "/health/"));
  ASSERT_TRUE(client.Request("GET", "/health?release=1"));
  // The access line of the second request shows that the redirect before it has been handled, so
  // the search for missing text is not made too early.
  ASSERT_EQ(server.WaitForLines(" \"/health?release=1\"").size(), 1u);
  EXPECT_EQ(server.Stdout().find("[web-debug]"), std::string::npos) << server.Stdout();
  EXPECT_EQ(server.Stderr().find("[web-debug]"), std::string::npos);
}

// The tuning settings reach the server: the effective counts in a debug entry, and the body
// limit applied to requests.
TEST(HttpStartup, TuningSettingsAreApplied) {
  ApiServer::Options options;
  options.environment = {{"ENVIRONMENT", "development"},
                         {"HTTP_THREADS", "3"},
                         {"DB_CONNECTIONS_PER_THREAD", "1"},
                         {"BCRYPT_THREADS", "2"},
                         {"MAX_BODY_BYTES", "64"}};
  ApiServer server(options);
  auto entries = server.WaitForLines("\"message\":\"Threads and connections\"");
  ASSERT_EQ(entries.size(), 1u) << server.Stdout();
  // All values must be in the one entry found, not spread over several.
  for (const char* field :
       {R"("http_threads":3)", R"("db_connections_per_thread":1)", R"("bcrypt_threads":2)",
        R"("max_body_bytes":64)", R"("level":"debug")"})
    EXPECT_NE(entries[0].find(field), std::string::npos) << field << " in " << entries[0];
  HttpClient client(server.Port());
  // The limit is inclusive: 64 spaces pass it and fail later with 400, as they are not JSON, while
  // 65 are stopped with 413.
  auto small = client.Request("POST", "/api/v1/auth/login", {{"Content-Type", "application/json"}},
                              std::string(64, ' '));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 400);
  auto large = client.Request("POST", "/api/v1/auth/login", {{"Content-Type", "application/json"}},
                              std::string(65, ' '));
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
}

// Start-up with the API port taken: every start-up entry, then the fatal listen error.
TEST(HttpStartup, PortInUseIsFatal) {
  // Binding with port 0 lets the kernel pick a free port, and getsockname reads it back. The
  // socket must stay open until the server has exited, or the port would be free again and the
  // server could start.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  ApiServer::Options options;
  options.environment = {{"PORT", port}};
  // This process never gets the port, so constructing it must not depend on it listening.
  options.waitUntilListening = false;
  ApiServer server(options);
  auto result = server.WaitForExit();
  ::close(holder);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 1);
  auto lines = test_support::SplitLines(server.Stdout());
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    // Cuts out the message by position: the searched key with its quotes and colon is 11
    // characters long, so the value starts at +11 and ends at the next quote. Lines without a
    // message, such as the [web-debug] ones, are skipped. A message with an escaped quote would be
    // cut short there.
    auto at = line.find("\"message\":\"");
    // Debug entries (the thread and connection counts) are not part of this sequence.
    if (at == std::string::npos || line.find(R"("level":"debug")") != std::string::npos) continue;
    auto end = line.find('"', at + 11);
    messages.push_back(line.substr(at + 11, end - at - 11));
  }
  // The "ready" entry is written before the port is bound, so it appears even in this failed start
  // and is no proof that the server listens.
  EXPECT_EQ(
      messages,
      (std::vector<std::string>{
          "Logger initialized successfully", "✅ Database connection established successfully",
          "🚀 Starting Quorrel Application Server", "✅ Server is ready and accepting connections",
          "listen tcp :" + port + ": bind: address already in use"}))
      << server.Stdout();
  ASSERT_FALSE(lines.empty());
  // The fatal entry must be the last line of all, with nothing written after it.
  EXPECT_NE(lines.back().find(R"("level":"fatal")"), std::string::npos);
}

// A second instance on the port of a running one fails the same way instead of sharing it.
TEST(HttpStartup, SecondInstanceCannotShareThePort) {
  ApiServer first({});
  ApiServer::Options options;
  options.environment = {{"PORT", std::to_string(first.Port())}};
  options.waitUntilListening = false;
  ApiServer second(options);
  auto result = second.WaitForExit();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(second.Stdout().find("bind: address already in use"), std::string::npos)
      << second.Stdout();
  // The failed start must leave the running instance answering.
  HttpClient client(first.Port());
  auto r = client.Request("GET", "/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace quorrel
