// A real Prometheus server scrapes our endpoint: it must find the target up and our series
// queryable, which proves the exposition, the content negotiation and the compression against
// the scraper that matters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/infrastructure/metrics/prometheus/metrics_listener.hpp"
#include "internal/infrastructure/metrics/prometheus/prometheus.hpp"
#include "platform/prometheus/scrape_handler.hpp"
#include "platform/web/server.hpp"
#include "tests/support/http/http_client.hpp"
#include "tests/support/prometheus/prometheus_server.hpp"

namespace quorrel::metrics {
namespace {

using std::chrono::milliseconds;

// What Prometheus must report once it has scraped a service that recorded one 404 on
// /api/v1/counters/:id.
void expectScrapedAndQueryable(int prometheusPort) {
  // The last argument is the text to wait for. The check that follows repeats it, so that a wait
  // ending without it fails and prints the answer.
  const std::string targets =
      test_support::PollPrometheusApi(prometheusPort, "/api/v1/targets", "\"health\":\"up\"");
  EXPECT_NE(targets.find("\"health\":\"up\""), std::string::npos) << targets;

  const std::string query = test_support::PollPrometheusApi(
      prometheusPort, "/api/v1/query?query=http_requests_total", "\"status\":\"404\"");
  EXPECT_NE(query.find("\"path\":\"/api/v1/counters/:id\""), std::string::npos) << query;
  EXPECT_NE(query.find("\"status\":\"404\""), std::string::npos) << query;

  // The escaped part of the query reads {le="0.005"}. The recorded request took 2 ms, or 0.002
  // seconds, and so falls into this bucket.
  const std::string buckets = test_support::PollPrometheusApi(
      prometheusPort,
      "/api/v1/query?query=http_request_duration_seconds_bucket%7Ble%3D%220.005%22%7D",
      "\"le\":\"0.005\"");
  EXPECT_NE(buckets.find("\"method\":\"GET\""), std::string::npos) << buckets;
}

TEST(PrometheusServer, ScrapesTheMetricsServerAndQueriesOurSeries) {
  prometheus::Registry registry;
  auto service = NewPrometheusMetricsService(registry);
  // Recorded before the server starts, so the first scrape already contains the series the queries
  // look for.
  service->RecordHTTPRequest("GET", "/api/v1/counters/:id", 404, milliseconds(2));
  const int metricsPort = test_support::FreeTcpPort();
  service->StartMetricsServer(std::to_string(metricsPort));
  // Waits until the endpoint answers, so that Prometheus does not begin with a failed scrape.
  ASSERT_FALSE(test_support::HttpGetWhenListening(metricsPort, "/metrics").empty());

  test_support::PrometheusServer server(metricsPort, {});
  expectScrapedAndQueryable(server.Port());
}

TEST(PrometheusServer, ReadsTheProtocolBufferExposition) {
  // With native histograms on, Prometheus asks for the protocol-buffer format first.
  prometheus::Registry registry;
  auto service = NewPrometheusMetricsService(registry);
  service->RecordHTTPRequest("GET", "/api/v1/counters/:id", 404, milliseconds(2));
  // Atomic because the handler increments it on the server's side while the test thread reads it.
  // It is declared before the listener, which refers to it and is destroyed first.
  std::atomic<int> protobufAnswers{0};
  // Wraps the real scrape handler, leaving its answer unchanged and counting those sent as
  // protocol buffers.
  prometheus::ScrapeHandler counted = [scrape = prometheus::NewScrapeHandler(registry),
                                       &protobufAnswers](const web::Request& request,
                                                         web::Response& response) {
    scrape(request, response);
    // Looked at after the scrape, because that call negotiates and sets the content type.
    if (response.Header().Get("Content-Type").starts_with("application/vnd.google.protobuf")) {
      ++protobufAnswers;
    }
  };
  web::Server listener(MetricsListenerOptions(), MetricsListenerHandler(counted));
  // Port 0 lets the system choose a free port, which Listen returns.
  auto port = listener.Listen("127.0.0.1:0");
  ASSERT_TRUE(port.ok());
  // Serve blocks until Stop is called, so it needs its own thread. The thread starts after the
  // assertion, whose early return would otherwise destroy it unjoined.
  std::thread serving([&] { (void)listener.Serve(); });

  {
    // The inner block ends Prometheus before the listener it scrapes is stopped.
    test_support::PrometheusServer server(*port, {"--enable-feature=native-histograms"});
    expectScrapedAndQueryable(server.Port());
  }
  // Without this the test would also pass if Prometheus had fallen back to the text format.
  EXPECT_GT(protobufAnswers.load(), 0);
  listener.Stop();
  serving.join();
}

}  // namespace
}  // namespace quorrel::metrics
