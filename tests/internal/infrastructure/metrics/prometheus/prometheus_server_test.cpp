// A real Prometheus server scrapes our endpoint: it must find the target up and our series
// queryable, which proves the exposition, the content negotiation and the compression against
// the scraper that matters.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "internal/infrastructure/metrics/prometheus/prometheus.hpp"
#include "tests/internal/infrastructure/metrics/prometheus/http_get.hpp"
#include "tests/support/process/process.hpp"

namespace quorrel::metrics {
namespace {

using std::chrono::milliseconds;

// Asks the Prometheus HTTP API until `wanted` appears in the answer or about a minute passed.
std::string pollApi(int port, const std::string& target, const std::string& wanted) {
  std::string answer;
  for (int attempt = 0; attempt < 600; ++attempt) {
    answer = httpGet(port, target);
    if (answer.find(wanted) != std::string::npos) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return answer;
}

TEST(PrometheusServer, ScrapesOurEndpointAndQueriesOurSeries) {
  prometheus::Registry registry;
  auto service = NewPrometheusMetricsService(registry);
  service->RecordHTTPRequest("GET", "/api/v1/counters/:id", 404, milliseconds(2));
  const int metricsPort = test_support::FreeTcpPort();
  service->StartMetricsServer(std::to_string(metricsPort));
  ASSERT_FALSE(httpGetWhenListening(metricsPort, "/metrics").empty());

  test_support::TempDir dir;
  dir.WriteFile("prometheus.yml",
                "global:\n"
                "  scrape_interval: 1s\n"
                "scrape_configs:\n"
                "  - job_name: quorrel\n"
                "    static_configs:\n"
                "      - targets: ['127.0.0.1:" +
                    std::to_string(metricsPort) + "']\n");
  const int prometheusPort = test_support::FreeTcpPort();
  test_support::ProcessOptions options;
  options.binary = "/usr/bin/prometheus";
  options.args = {"--config.file=" + (dir / "prometheus.yml"),
                  "--storage.tsdb.path=" + (dir / "data"),
                  "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort)};
  options.workingDirectory = dir.path();
  test_support::Process server(options);

  const std::string targets = pollApi(prometheusPort, "/api/v1/targets", "\"health\":\"up\"");
  EXPECT_NE(targets.find("\"health\":\"up\""), std::string::npos) << targets;

  const std::string query =
      pollApi(prometheusPort, "/api/v1/query?query=http_requests_total", "\"status\":\"404\"");
  EXPECT_NE(query.find("\"path\":\"/api/v1/counters/:id\""), std::string::npos) << query;
  EXPECT_NE(query.find("\"status\":\"404\""), std::string::npos) << query;

  const std::string buckets =
      pollApi(prometheusPort,
              "/api/v1/query?query=http_request_duration_seconds_bucket%7Ble%3D%220.005%22%7D",
              "\"le\":\"0.005\"");
  EXPECT_NE(buckets.find("\"method\":\"GET\""), std::string::npos) << buckets;

  server.Signal(SIGTERM);
  server.Wait(std::chrono::seconds(30));
}

}  // namespace
}  // namespace quorrel::metrics
