// Request metrics of the real service, read from its metrics port over real HTTP.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>

#include "internal/infrastructure/security/jwt/jwt.hpp"
#include "tests/support/http/api_server.hpp"
#include "tests/support/pg/pg_testing.hpp"
#include "tests/support/prometheus/prometheus_server.hpp"

namespace quorrel {
namespace {

using test_support::ApiServer;
using test_support::HttpClient;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Families that must be missing from a scrape until the API has handled something. The
// fresh-server test looks for these names anywhere in the text, so even a HELP or TYPE line would
// fail it.
const char* const kApiFamilies[] = {"http_requests_total", "http_request_duration_seconds",
                                    "db_operations_total", "auth_attempts_total"};

// Gives the server a front-end page to serve. The cases below that expect 200 for unknown paths
// depend on it, since such requests are answered with this page.
ApiServer::Options withFrontEnd() {
  ApiServer::Options options;
  options.files = {{"frontend/build/index.html", "<!doctype html><title>Quorrel</title>"}};
  return options;
}

// Waits for the metrics port first, as it is a listener apart from the API's. Without an answer it
// records a failure and returns an empty text, in which valueOf finds no series. A scrape raises
// the handler's own counters, so two scrapes in a row are not identical.
std::string scrape(const ApiServer& server) {
  EXPECT_TRUE(test_support::WaitForPort(server.MetricsPort()));
  HttpClient client(server.MetricsPort());
  auto response = client.Request("GET", "/metrics");
  EXPECT_TRUE(response.has_value());
  if (!response) return {};
  EXPECT_EQ(response->status, 200);
  return response->body;
}

// The value of one series, written as in the exposition ("name{labels}"); nullopt when absent.
std::optional<double> valueOf(const std::string& exposition, const std::string& series) {
  for (const std::string& line : test_support::SplitLines(exposition)) {
    // The space right after the series name makes the match exact, so a name that is merely the
    // start of a longer one is not taken for it. The size check comes first to keep the index
    // inside the line. Labels are compared as text, so their order must be that of the exposition.
    if (line.size() > series.size() && line.starts_with(series) && line[series.size()] == ' ') {
      // Skips the name and the space: for a line ending in "} 3" the number is parsed from "3".
      return std::stod(line.substr(series.size() + 1));
    }
  }
  return std::nullopt;
}

// Builds the series name for valueOf, for example
// http_requests_total{method="GET",path="/health",status="200"}. The path is the route template,
// or empty for a request that matched no route.
std::string requests(const std::string& method, const std::string& path,
                     const std::string& status) {
  return "http_requests_total{method=\"" + method + "\",path=\"" + path + "\",status=\"" + status +
         "\"}";
}

// The histogram has no status label, so answers with different statuses on one route add up in the
// same count.
std::string durationCount(const std::string& method, const std::string& path) {
  return "http_request_duration_seconds_count{method=\"" + method + "\",path=\"" + path + "\"}";
}

// Every sample line of http_requests_total.
std::vector<std::string> requestLines(const std::string& exposition) {
  std::vector<std::string> lines;
  for (const std::string& line : test_support::SplitLines(exposition)) {
    // The brace leaves out the HELP and TYPE lines. The lines kept include their values, so
    // comparing two lists finds raised counters as well as new series.
    if (line.starts_with("http_requests_total{")) lines.push_back(line);
  }
  return lines;
}

// Needs a server that has seen no API traffic, so it starts its own instead of using the suite's
// shared one.
TEST(MetricsE2EFresh, BeforeAnyRequestOnlyTheStandardFamiliesAreExposed) {
  ApiServer server(withFrontEnd());
  const std::string first = scrape(server);
  for (const char* family : kApiFamilies)
    EXPECT_EQ(first.find(family), std::string::npos) << family << "\n" << first;
  for (const char* family :
       {"# TYPE process_cpu_seconds_total counter", "# TYPE process_resident_memory_bytes gauge",
        "# TYPE process_start_time_seconds gauge", "# TYPE runtime_threads",
        "promhttp_metric_handler_requests_total{code=\"200\"} 0",
        "promhttp_metric_handler_requests_total{code=\"500\"} 0",
        "promhttp_metric_handler_requests_total{code=\"503\"} 0",
        "promhttp_metric_handler_requests_in_flight 1"}) {
    // The in-flight gauge reads 1 because the scrape being answered is itself in flight, and the
    // count for code 200 is still 0 because that scrape has not finished.
    EXPECT_NE(first.find(family), std::string::npos) << family << "\n" << first;
  }
  // Scrapes and /debug/vars are not requests of the API.
  HttpClient metrics(server.MetricsPort());
  ASSERT_TRUE(metrics.Request("GET", "/debug/vars"));
  const std::string second = scrape(server);
  EXPECT_EQ(second.find("http_requests_total"), std::string::npos) << second;
  // The value is 1, not 2: the first scrape has been counted, the one that produced this text has
  // not.
  EXPECT_EQ(valueOf(second, "promhttp_metric_handler_requests_total{code=\"200\"}"), 1);
}

// One server serves the whole suite, so its counters carry over from test to test. Tests that
// check counts therefore scrape before and after their own requests and compare the difference,
// which keeps them independent of the order they run in.
class MetricsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ApiServer(withFrontEnd()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static ApiServer* server_;
};

ApiServer* MetricsE2E::server_ = nullptr;

// Unmatched paths are recorded with an empty path and unknown methods as OTHER, so clients cannot
// create new series by inventing URLs or methods. Method names are case-sensitive, which is why
// "get" falls under OTHER as well.
TEST_F(MetricsE2E, CountsByRouteTemplateWithTheEmptyPathForUnmatchedRequests) {
  const std::string before = scrape(*server_);
  HttpClient api(server_->Port());
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* recordedMethod;
    const char* recordedPath;
  };
  const Case cases[] = {
      {"GET", "/health", 200, "GET", "/health"},
      {"GET", "/health?probe=1", 200, "GET", "/health"},
      {"GET", "/api/v1/nothing", 200, "GET", ""},  // the front-end page
      {"PATCH", "/api/v1/counters/1", 200, "PATCH", ""},
      {"HEAD", "/health", 200, "HEAD", ""},  // only GET is routed
      {"BREW", "/coffee", 200, "OTHER", ""},
      {"get", "/health", 200, "OTHER", ""},
      {"GET", "/index.html", 301, "GET", ""},  // the file server's own redirect, in the chain
  };
  for (const Case& c : cases) {
    auto response = api.Request(c.method, c.target);
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->status, c.status) << c.method << " " << c.target;
  }
  const std::string after = scrape(*server_);
  // Several cases can fall on one series, so the increases are summed first: the two GET /health
  // requests expect 2, and BREW and "get" together expect 2 on the OTHER series.
  std::map<std::string, double> expectedIncrease;
  for (const Case& c : cases)
    expectedIncrease[requests(c.recordedMethod, c.recordedPath, std::to_string(c.status))] += 1;
  for (const auto& [series, increase] : expectedIncrease) {
    // A series first appears with its first request, so one missing from the earlier scrape counts
    // as 0.
    EXPECT_EQ(valueOf(after, series).value_or(0) - valueOf(before, series).value_or(0), increase)
        << series << "\n"
        << after;
  }
  // Both /health requests, with and without a query string, must be in the histogram under the one
  // path; the HEAD request to the same URL is not among them.
  EXPECT_EQ(valueOf(after, durationCount("GET", "/health")).value_or(0) -
                valueOf(before, durationCount("GET", "/health")).value_or(0),
            2);
}

// Requests refused with 401 are counted under their route's template too, so counting must happen
// even when authentication ends the request.
TEST_F(MetricsE2E, ProtectedRoutesAreCountedUnderTheirTemplate) {
  // A valid token for a user who owns nothing: the counter lookup answers 404. The user is
  // stored directly (a registration would cost a hash); tokens of users without a row are
  // refused.
  ASSERT_TRUE(
      pgtest::Exec(server_->DatabaseUrl(),
                   "INSERT INTO users (id, username, email, password) VALUES "
                   "(987654321, 'nobody', 'nobody@example.com', 'x') ON CONFLICT DO NOTHING")
          .ok());
  // The token is signed here rather than obtained by logging in. The secret has to be the one the
  // test server checks with, or the first case would answer 401 instead of 404.
  auto token = security::NewJWTService("e2e-secret")->GenerateToken(987654321, "nobody");
  ASSERT_TRUE(token.ok());
  const Headers bearer = {{"Authorization", "Bearer " + *token}};
  const std::string before = scrape(*server_);
  HttpClient api(server_->Port());
  struct Case {
    const char* method;
    const char* target;
    Headers headers;
    int status;
    const char* recordedPath;
  };
  const Case cases[] = {
      {"GET", "/api/v1/counters/5", bearer, 404, "/api/v1/counters/:id"},
      {"GET", "/api/v1/counters/5", {}, 401, "/api/v1/counters/:id"},
      {"GET", "/api/v1/counters/6/stats", {}, 401, "/api/v1/counters/:id/stats"},
      {"GET", "/api/v1/auth/me", {}, 401, "/api/v1/auth/me"},
  };
  for (const Case& c : cases) {
    auto response = api.Request(c.method, c.target, c.headers);
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->status, c.status) << c.target << ": " << response->body;
  }
  const std::string after = scrape(*server_);
  for (const Case& c : cases) {
    const std::string series = requests(c.method, c.recordedPath, std::to_string(c.status));
    // The four cases differ in path or status and so hit four separate series, each raised by
    // exactly 1.
    EXPECT_EQ(valueOf(after, series).value_or(0) - valueOf(before, series).value_or(0), 1)
        << series << "\n"
        << after;
  }
  const std::string count = durationCount("GET", "/api/v1/counters/:id");
  // The 404 and the 401 on the counter route share one duration series, which makes 2.
  EXPECT_EQ(valueOf(after, count).value_or(0) - valueOf(before, count).value_or(0), 2);
  // The id of the URL never becomes a label.
  EXPECT_EQ(after.find("/api/v1/counters/5"), std::string::npos);
}

// Preflights, refused origins and trailing-slash redirects are answered before a request reaches
// the counting step. Moving that step ahead of them would change the counts and fail this test.
TEST_F(MetricsE2E, RequestsAnsweredBeforeTheMiddlewareAreNotCounted) {
  const std::string before = scrape(*server_);
  HttpClient api(server_->Port());
  struct Case {
    const char* what;
    const char* method;
    const char* target;
    Headers headers;
    int status;
  };
  const Case cases[] = {
      {"preflight",
       "OPTIONS",
       "/api/v1/counters",
       {{"Origin", "http://localhost:5173"}, {"Access-Control-Request-Method", "POST"}},
       204},
      {"refused origin", "GET", "/health", {{"Origin", "http://localhost:8000"}}, 403},
      {"trailing slash", "GET", "/health/", {}, 301},
  };
  for (const Case& c : cases) {
    auto response = api.Request(c.method, c.target, c.headers);
    ASSERT_TRUE(response) << c.what;
    EXPECT_EQ(response->status, c.status) << c.what;
  }
  const std::string after = scrape(*server_);
  // Compares whole sample lines with their values, so neither a new series nor a raised counter
  // can slip through.
  EXPECT_EQ(requestLines(after), requestLines(before)) << after;
}

// The counterpart of the refused origin above: with an accepted Origin header the request goes on
// to the route and is counted like one without the header.
TEST_F(MetricsE2E, AnAllowedOriginIsCounted) {
  const std::string series = requests("GET", "/health", "200");
  const double before = valueOf(scrape(*server_), series).value_or(0);
  HttpClient api(server_->Port());
  auto response = api.Request("GET", "/health", {{"Origin", "http://localhost:5173"}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(valueOf(scrape(*server_), series).value_or(0) - before, 1);
}

// The metrics path answers whatever the method and ignores a query string, while /debug/vars turns
// POST away but accepts HEAD. Paths must match exactly, so "/metrics/" is a 404, and API routes
// such as /health do not exist on this port.
TEST_F(MetricsE2E, MetricsListenerPaths) {
  HttpClient metrics(server_->MetricsPort());
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* bodyStart;
  };
  const Case cases[] = {
      {"GET", "/metrics", 200, "# HELP "},
      {"POST", "/metrics", 200, "# HELP "},
      {"DELETE", "/metrics?x=1", 200, "# HELP "},
      {"GET", "/debug/vars", 200, "{\"cmdline\":[\""},
      {"POST", "/debug/vars", 405, ""},
      {"GET", "/", 404, "404 page not found\n"},
      {"GET", "/metrics/", 404, "404 page not found\n"},
      {"GET", "/health", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    auto response = metrics.Request(c.method, c.target);
    ASSERT_TRUE(response) << c.method << " " << c.target;
    EXPECT_EQ(response->status, c.status) << c.method << " " << c.target;
    // An empty bodyStart matches any body, so the 405 row checks the status alone.
    EXPECT_TRUE(response->body.starts_with(c.bodyStart)) << c.target << ": " << response->body;
  }
  auto vars = metrics.Request("GET", "/debug/vars");
  ASSERT_TRUE(vars);
  EXPECT_EQ(vars->Header("Content-Type"), "application/json; charset=utf-8");
  // The text spans the end of the cmdline array and the start of the next member: the last
  // argument must end in the program's name, and memstats must follow directly.
  EXPECT_NE(vars->body.find("quorrel-api\"],\"memstats\":{"), std::string::npos) << vars->body;
  auto head = metrics.Request("HEAD", "/debug/vars");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
}

TEST_F(MetricsE2E, CompressedWhenAskedFor) {
  HttpClient metrics(server_->MetricsPort());
  auto plain = metrics.Request("GET", "/metrics");
  auto compressed = metrics.Request("GET", "/metrics", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(plain && compressed);
  EXPECT_EQ(plain->Header("Content-Encoding"), "");
  EXPECT_EQ(compressed->Header("Content-Encoding"), "gzip");
  EXPECT_TRUE(compressed->body.starts_with("\x1f\x8b"));  // the gzip magic
  // Each encoding is requested on its own, so the test says nothing about which one wins when a
  // client accepts both.
  auto zstd = metrics.Request("GET", "/metrics", {{"Accept-Encoding", "zstd"}});
  ASSERT_TRUE(zstd);
  EXPECT_EQ(zstd->Header("Content-Encoding"), "zstd");
  EXPECT_TRUE(zstd->body.starts_with("\x28\xb5\x2f\xfd"));  // the zstd magic
}

// promtool's verdict on a text: its exit status and what it printed.
std::pair<int, std::string> promtoolCheck(const test_support::TempDir& dir,
                                          const std::string& text) {
  dir.WriteFile("scrape.txt", text);
  // popen reads only standard output, so standard error is merged into it; otherwise promtool's
  // complaints would be missing from the result.
  const std::string command = "promtool check metrics < " + (dir / "scrape.txt") + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buf[512];
  // Reads to the end before pclose, so the tool can write all its output without being cut off.
  while (pipe != nullptr && std::fgets(buf, sizeof buf, pipe) != nullptr)
    output += buf;
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  // pclose returns a wait status, not an exit code. The result is -1 when the command could not be
  // started or was ended by a signal. If promtool is not installed, the shell itself exits with
  // 127, and its message is in the output.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The traffic comes first so that the text holds the labelled counters and the histogram, which a
// fresh server does not expose; the bucket check makes sure of that.
TEST_F(MetricsE2E, PromtoolAcceptsAScrapeWithTraffic) {
  HttpClient api(server_->Port());
  for (const char* target : {"/health", "/nothing", "/api/v1/counters/9"})
    ASSERT_TRUE(api.Request("GET", target));
  const std::string text = scrape(*server_);
  ASSERT_NE(text.find("http_request_duration_seconds_bucket"), std::string::npos);
  test_support::TempDir dir;
  const auto [status, output] = promtoolCheck(dir, text);
  EXPECT_EQ(status, 0) << output << "\n" << text;
  // Stricter than the exit status: any printed line, lint advice included, fails the test.
  EXPECT_EQ(output, "");
}

// Checks the whole path with a real Prometheus, which scrapes on its own schedule; hence the
// polling for an expected piece of text instead of a single query.
TEST_F(MetricsE2E, APrometheusServerScrapesTheService) {
  HttpClient api(server_->Port());
  ASSERT_TRUE(api.Request("GET", "/health"));
  test_support::PrometheusServer prometheus(server_->MetricsPort());
  const std::string targets =
      test_support::PollPrometheusApi(prometheus.Port(), "/api/v1/targets", "\"health\":\"up\"");
  EXPECT_NE(targets.find("\"health\":\"up\""), std::string::npos) << targets;
  // The encoded part of the query reads {path="/health"}. The request made above guarantees that
  // such a series exists.
  const std::string query = test_support::PollPrometheusApi(
      prometheus.Port(), "/api/v1/query?query=http_requests_total%7Bpath%3D%22%2Fhealth%22%7D",
      "\"path\":\"/health\"");
  EXPECT_NE(query.find("\"method\":\"GET\""), std::string::npos) << query;
  EXPECT_NE(query.find("\"status\":\"200\""), std::string::npos) << query;
  const std::string process = test_support::PollPrometheusApi(
      prometheus.Port(), "/api/v1/query?query=process_resident_memory_bytes", "\"value\"");
  // The job label is not in the service's own exposition; Prometheus attaches it from its scrape
  // configuration.
  EXPECT_NE(process.find("\"job\":\"quorrel\""), std::string::npos) << process;
}

// A metrics port that is already in use must not stop the API from starting, and neither output
// stream may mention the failure.
TEST(MetricsE2EPortTaken, TheApiServesWithoutMetricsAndNothingIsSaid) {
  // Hold the metrics port with a listening socket of our own.
  const int holder = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  int no = 0;
  // With IPV6_V6ONLY off the socket takes the port for IPv4 too, so the service finds it in use in
  // either address family.
  setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one, in network
  // byte order, hence the ntohs.
  addr.sin6_port = 0;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 16), 0);
  socklen_t length = sizeof addr;
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const int takenPort = ntohs(addr.sin6_port);

  ApiServer::Options options = withFrontEnd();
  options.environment["METRICS_PORT"] = std::to_string(takenPort);
  ApiServer server(options);
  HttpClient api(server.Port());
  auto health = api.Request("GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "{\"status\":\"ok\"}");
  // Waits until the request shows up in the service's log, so the output searched at the end
  // covers a service that was up and answering.
  server.WaitForLines("\"path\":\"/health\"");

  // The port still belongs to the holder: a connection is accepted by it, not by the service.
  HttpClient metrics(takenPort, std::chrono::milliseconds(300));
  EXPECT_FALSE(metrics.Request("GET", "/metrics").has_value());
  close(holder);

  const test_support::ProcessResult ended = server.Stop();
  // Works on copies, lowered to match the lower-case words below in any spelling. The cast to
  // unsigned char is needed because tolower is undefined for negative values, which bytes above
  // 127 can be as plain char.
  for (std::string text : {ended.out, ended.err}) {
    for (char& c : text)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"address already in use", "listen tcp", "metrics server", "bind"})
      EXPECT_EQ(text.find(word), std::string::npos) << word << " in:\n" << text;
  }
}

}  // namespace
}  // namespace quorrel
