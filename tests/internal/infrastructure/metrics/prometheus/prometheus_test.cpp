/*
 * Records requests, logins and database operations through the metrics service and checks what the
 * registry then exposes. Most checks go through the text exposition, one looks at the gathered
 * families, and one fetches the text over HTTP from the background server. Each test makes its own
 * registry, because the service registers its families under fixed names and a second service on
 * the same registry ends the process.
 */
#include "internal/infrastructure/metrics/prometheus/prometheus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/prometheus/exposition.hpp"
#include "tests/support/http/http_client.hpp"
#include "tests/support/process/process.hpp"

namespace quorrel::metrics {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Gathers the registry at this moment and renders it as text, so two calls around a recording show
// what it changed.
std::string exposition(const prometheus::Registry& registry) {
  auto families = registry.Gather();
  EXPECT_TRUE(families.ok());
  std::string text;
  prometheus::WriteText(text, *families);
  return text;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(PrometheusMetricsService, FamiliesAppearOnlyOnceTheyHaveSeries) {
  prometheus::Registry registry;
  auto service = NewPrometheusMetricsService(registry);
  // Creating the service registers the families, but one without a series is left out entirely,
  // including its HELP and TYPE lines.
  EXPECT_EQ(exposition(registry), "");

  service->RecordHTTPRequest("GET", "/health", 200, milliseconds(3));
  const std::string text = exposition(registry);
  // One string holds HELP, TYPE and sample, so the check also fixes their order and that nothing
  // stands between them.
  EXPECT_TRUE(contains(text,
                       "# HELP http_requests_total Total number of HTTP requests\n"
                       "# TYPE http_requests_total counter\n"
                       "http_requests_total{method=\"GET\",path=\"/health\",status=\"200\"} 1\n"))
      << text;
  EXPECT_TRUE(contains(text,
                       "# HELP http_request_duration_seconds HTTP request duration in "
                       "seconds\n# TYPE http_request_duration_seconds histogram\n"))
      << text;
  EXPECT_FALSE(contains(text, "db_operations_total"));
  EXPECT_FALSE(contains(text, "auth_attempts_total"));

  service->RecordAuthAttempt("login", "success");
  service->RecordDBOperation("select", "users");
  const std::string later = exposition(registry);
  EXPECT_TRUE(contains(later, "auth_attempts_total{action=\"login\",result=\"success\"} 1\n"));
  EXPECT_TRUE(contains(later, "db_operations_total{operation=\"select\",table=\"users\"} 1\n"));
}

// The status is a label of the counter but not of the histogram. The 404 and the 200 on the
// counters path therefore give two counter series of 1 each, but one duration series with count 2
// and sum 0.002 + 0.004 = 0.006 seconds.
TEST(PrometheusMetricsService, RecordsStatusInDecimalAndDurationWithoutStatus) {
  prometheus::Registry registry;
  auto service = NewPrometheusMetricsService(registry);
  service->RecordHTTPRequest("GET", "/api/v1/counters/:id", 404, milliseconds(2));
  service->RecordHTTPRequest("GET", "/api/v1/counters/:id", 200, milliseconds(4));
  // An empty path is kept as an empty label value and has a series apart from the others.
  service->RecordHTTPRequest("GET", "", 404, milliseconds(1));
  const std::string text = exposition(registry);
  EXPECT_TRUE(contains(text,
                       "http_requests_total{method=\"GET\",path=\"/api/v1/counters/:id\","
                       "status=\"404\"} 1\n"));
  EXPECT_TRUE(contains(text, "http_requests_total{method=\"GET\",path=\"\",status=\"404\"} 1\n"));
  EXPECT_TRUE(contains(text,
                       "http_request_duration_seconds_count{method=\"GET\","
                       "path=\"/api/v1/counters/:id\"} 2\n"));
  EXPECT_TRUE(contains(text,
                       "http_request_duration_seconds_sum{method=\"GET\","
                       "path=\"/api/v1/counters/:id\"} 0.006\n"))
      << text;
}

// Buckets are cumulative: each counts the durations up to its limit. 1.5 s is over 1 and under
// 2.5, so the buckets up to 1 stay at 0 and those from 2.5 to +Inf show 1.
TEST(PrometheusMetricsService, ARequestOfOneAndAHalfSecondsLandsFromBucket2Point5Up) {
  prometheus::Registry registry;
  auto service = NewPrometheusMetricsService(registry);
  service->RecordHTTPRequest("POST", "/slow", 201, nanoseconds(1'500'000'000));
  const std::string text = exposition(registry);
  struct Bucket {
    const char* le;
    int count;
  };
  const Bucket buckets[] = {{"0.005", 0}, {"0.01", 0}, {"0.025", 0}, {"0.05", 0},
                            {"0.1", 0},   {"0.25", 0}, {"0.5", 0},   {"1", 0},
                            {"2.5", 1},   {"5", 1},    {"10", 1},    {"+Inf", 1}};
  for (const Bucket& b : buckets) {
    // The trailing newline ends the number, so a count of 1 cannot match the start of 10.
    const std::string line = std::string(
                                 "http_request_duration_seconds_bucket{method=\"POST\","
                                 "path=\"/slow\",le=\"") +
                             b.le + "\"} " + std::to_string(b.count) + "\n";
    EXPECT_TRUE(contains(text, line)) << line << text;
  }
  EXPECT_TRUE(contains(text,
                       "http_request_duration_seconds_sum{method=\"POST\",path=\"/slow\"} "
                       "1.5\n"));
}

TEST(RecordedMethod, KeepsStandardMethodsAndFoldsTheRestIntoOther) {
  for (const char* method :
       {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"}) {
    EXPECT_EQ(RecordedMethod(method), method);
  }
  // The match is exact and case-sensitive: "get" and "GETX" are folded like the invented names,
  // and so is the empty method.
  for (const char* method : {"get", "BREW", "PROPFIND", "GETX", "", "OTHER2"})
    EXPECT_EQ(RecordedMethod(method), "OTHER") << method;
}

// A client can send any method name, and each distinct label value would add a series for good.
// The thousand names X0 to X999 must therefore end up in one.
TEST(PrometheusMetricsService, InventedMethodsShareOneSeries) {
  prometheus::Registry registry;
  auto service = NewPrometheusMetricsService(registry);
  for (int i = 0; i < 1000; ++i)
    service->RecordHTTPRequest("X" + std::to_string(i), "", 200, milliseconds(1));
  auto families = registry.Gather();
  ASSERT_TRUE(families.ok());
  for (const auto& family : *families) {
    // Holds for the histogram too, whose buckets, sum and count belong to one sample here. The
    // method is the first label, hence index 0 below.
    ASSERT_EQ(family.samples.size(), 1u) << family.name;
    EXPECT_EQ(family.samples[0].labelValues[0], "OTHER");
  }
}

TEST(PrometheusMetricsServiceDeathTest, ASecondServiceOnOneRegistryIsFatal) {
  prometheus::Registry registry;
  auto service = NewPrometheusMetricsService(registry);
  // The second registration runs in the death test's child process; its error output must name the
  // family that clashed.
  EXPECT_DEATH(NewPrometheusMetricsService(registry), "http_requests_total");
}

TEST(PrometheusMetricsService, StartMetricsServerServesTheRegistryInTheBackground) {
  prometheus::Registry registry;
  auto service = NewPrometheusMetricsService(registry);
  service->RecordHTTPRequest("GET", "/health", 200, milliseconds(1));
  const int port = test_support::FreeTcpPort();
  service->StartMetricsServer(std::to_string(port));  // returns before the listener is up

  const std::string answer = test_support::HttpGetWhenListening(port, "/metrics");
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(contains(answer,
                       "http_requests_total{method=\"GET\",path=\"/health\","
                       "status=\"200\"} 1\n"));
  // Zero, because the scrape that fetches this answer is not yet counted in the text it receives.
  EXPECT_TRUE(contains(answer, "promhttp_metric_handler_requests_total{code=\"200\"} 0\n"));
  EXPECT_TRUE(test_support::HttpGet(port, "/debug/vars").starts_with("HTTP/1.1 200"));
  const std::string missing = test_support::HttpGet(port, "/nothing");
  EXPECT_TRUE(missing.starts_with("HTTP/1.1 404"));
  // The body must follow the blank line directly, so this also shows that the 404 is not sent in
  // chunks, where a size line would come first.
  EXPECT_TRUE(missing.ends_with("\r\n\r\n404 page not found\n")) << missing;
}

}  // namespace
}  // namespace quorrel::metrics
