// A real Prometheus server scrapes our endpoint: it must find the target up and our series
// queryable, which proves the exposition, the content negotiation and the compression against
// the scraper that matters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "internal/infrastructure/metrics/prometheus/prometheus.hpp"
#include "platform/httpmux/server.hpp"
#include "platform/prometheus/scrape_handler.hpp"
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

// Runs a Prometheus server on loopback that scrapes 127.0.0.1:metricsPort every second.
class PrometheusProcess {
 public:
  PrometheusProcess(int metricsPort, std::vector<std::string> extraArgs) {
    dir_.WriteFile("prometheus.yml",
                   "global:\n"
                   "  scrape_interval: 1s\n"
                   "scrape_configs:\n"
                   "  - job_name: quorrel\n"
                   "    static_configs:\n"
                   "      - targets: ['127.0.0.1:" +
                       std::to_string(metricsPort) + "']\n");
    test_support::ProcessOptions options;
    options.binary = "/usr/bin/prometheus";
    options.args = {"--config.file=" + (dir_ / "prometheus.yml"),
                    "--storage.tsdb.path=" + (dir_ / "data"),
                    "--web.listen-address=127.0.0.1:" + std::to_string(port_)};
    options.args.insert(options.args.end(), extraArgs.begin(), extraArgs.end());
    options.workingDirectory = dir_.path();
    process_ = std::make_unique<test_support::Process>(options);
  }
  ~PrometheusProcess() {
    process_->Signal(SIGTERM);
    process_->Wait(std::chrono::seconds(30));
  }
  int port() const { return port_; }

 private:
  test_support::TempDir dir_;
  int port_ = test_support::FreeTcpPort();
  std::unique_ptr<test_support::Process> process_;
};

// What Prometheus must report once it has scraped a service that recorded one 404 on
// /api/v1/counters/:id.
void expectScrapedAndQueryable(int prometheusPort) {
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
}

TEST(PrometheusServer, ScrapesTheMetricsServerAndQueriesOurSeries) {
  prometheus::Registry registry;
  auto service = NewPrometheusMetricsService(registry);
  service->RecordHTTPRequest("GET", "/api/v1/counters/:id", 404, milliseconds(2));
  const int metricsPort = test_support::FreeTcpPort();
  service->StartMetricsServer(std::to_string(metricsPort));
  ASSERT_FALSE(httpGetWhenListening(metricsPort, "/metrics").empty());

  PrometheusProcess server(metricsPort, {});
  expectScrapedAndQueryable(server.port());
}

TEST(PrometheusServer, ReadsTheProtocolBufferExposition) {
  // With native histograms on, Prometheus asks for the protocol-buffer format first.
  prometheus::Registry registry;
  auto service = NewPrometheusMetricsService(registry);
  service->RecordHTTPRequest("GET", "/api/v1/counters/:id", 404, milliseconds(2));
  httpmux::ServeMux mux;
  std::atomic<int> protobufAnswers{0};
  mux.Handle("/metrics", [scrape = prometheus::NewScrapeHandler(registry),
                          &protobufAnswers](const httpmux::Request& request) {
    httpmux::Response response = scrape(request);
    if (response.Header("Content-Type").starts_with("application/vnd.google.protobuf")) {
      ++protobufAnswers;
    }
    return response;
  });
  auto listener = httpmux::Server::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener.ok());
  std::thread serving([&] { (*listener)->Serve(mux); });

  {
    PrometheusProcess server((*listener)->Port(), {"--enable-feature=native-histograms"});
    expectScrapedAndQueryable(server.port());
  }
  EXPECT_GT(protobufAnswers.load(), 0);
  (*listener)->Stop();
  serving.join();
}

}  // namespace
}  // namespace quorrel::metrics
