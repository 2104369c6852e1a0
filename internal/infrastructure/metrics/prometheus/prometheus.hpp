#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "internal/infrastructure/metrics/prometheus/metrics_port_check.hpp"
#include "platform/prometheus/metrics.hpp"
#include "platform/prometheus/registry.hpp"
#include "platform/web/server.hpp"

namespace quorrel::metrics {

// Counts and times the service's work for Prometheus.
class MetricsService {
 public:
  virtual ~MetricsService() = default;
  virtual void RecordAuthAttempt(std::string_view action, std::string_view result) = 0;
  virtual void RecordDBOperation(std::string_view operation, std::string_view table) = 0;
  // One request as answered: the method as received, the matched route's template (empty
  // when none matched), the final status and the time it took.
  virtual void RecordHTTPRequest(std::string_view method, std::string_view path, int statusCode,
                                 std::chrono::nanoseconds duration) = 0;
  // Serves the scrape endpoint at /metrics on ":" + port in the background and returns at
  // once. A port that cannot be listened on leaves the process without a metrics endpoint,
  // silently. Called once per process.
  virtual void StartMetricsServer(const std::string& port) = 0;
  // Stops that endpoint: no connection is taken any more and scrapes under way may finish for a
  // moment. Returns once it has stopped; without a running endpoint it does nothing.
  virtual void StopMetricsServer() {}
  // After StartMetricsServer: why the metrics URL would not show this process's metrics (the
  // port held by another program, or not answering), read back from the port itself; nullopt
  // when it does.
  virtual std::optional<MetricsPortWarning> CheckMetricsPort() { return std::nullopt; }
};

class PrometheusMetricsService final : public MetricsService {
 public:
  void RecordAuthAttempt(std::string_view action, std::string_view result) override;
  void RecordDBOperation(std::string_view operation, std::string_view table) override;
  void RecordHTTPRequest(std::string_view method, std::string_view path, int statusCode,
                         std::chrono::nanoseconds duration) override;
  void StartMetricsServer(const std::string& port) override;
  void StopMetricsServer() override;
  std::optional<MetricsPortWarning> CheckMetricsPort() override;
  ~PrometheusMetricsService() override;

 private:
  friend std::shared_ptr<PrometheusMetricsService> NewPrometheusMetricsService(
      prometheus::Registry& registry);
  explicit PrometheusMetricsService(prometheus::Registry& registry);

  // The two series a request updates, found with one lookup by method, path and status.
  struct RequestSeries {
    prometheus::Counter* requests;
    prometheus::Histogram* duration;
  };

  prometheus::Registry& registry_;
  std::shared_ptr<prometheus::CounterVec> httpRequestsTotal_;
  std::shared_ptr<prometheus::HistogramVec> httpRequestDuration_;
  std::shared_ptr<prometheus::CounterVec> dbOperationsTotal_;
  std::shared_ptr<prometheus::CounterVec> authAttemptsTotal_;
  prometheus::SeriesMap<RequestSeries> requestSeries_{3};

  std::unique_ptr<web::Server> metricsServer_;
  std::thread metricsThread_;
  std::string metricsPort_;
  std::optional<std::string> metricsListenError_;
};

// Registers http_requests_total, http_request_duration_seconds, db_operations_total and
// auth_attempts_total, in that order, on `registry`. Their names are then taken: a second
// service on the same registry ends the process.
std::shared_ptr<PrometheusMetricsService> NewPrometheusMetricsService(
    prometheus::Registry& registry);
// The service of the process, on the default registry.
std::shared_ptr<MetricsService> NewPrometheusMetricsService();

// The method as it is recorded: the standard methods as they are, anything else "OTHER", so
// that clients inventing methods on unmatched paths cannot grow the number of series.
std::string_view RecordedMethod(std::string_view method);

}  // namespace quorrel::metrics
