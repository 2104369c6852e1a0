/*
 * Registers four metric families, updates their series as work is reported, and runs the server
 * that exposes the registry to scrapes. The constructor sets up the families once; the Record
 * methods then find a series by its label values and update it. StartMetricsServer listens in the
 * caller's thread, leaves serving to a background thread and keeps the port and any listen error
 * for CheckMetricsPort, which therefore has to come after it. StopMetricsServer ends that thread,
 * and the destructor relies on it.
 */
#include "internal/infrastructure/metrics/prometheus/prometheus.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

#include <thread>

#include "internal/infrastructure/metrics/prometheus/metrics_listener.hpp"
#include "platform/prometheus/scrape_handler.hpp"
#include "platform/text/text.hpp"
#include "platform/web/server.hpp"

namespace quorrel::metrics {
namespace {

// Unwraps a newly built family and registers it. A family that could not be built aborts the
// process, so construction goes on only with usable ones. The pointer returned is the one
// registered, so later updates show up in scrapes.
template <typename T>
std::shared_ptr<T> mustRegister(base::Result<std::shared_ptr<T>> family,
                                prometheus::Registry& registry) {
  if (!family) {
    text::WriteToStderr("metrics: " + family.error().Message() + "\n");
    std::abort();
  }
  registry.MustRegister(*family);
  return *family;
}

}  // namespace

// Compares exactly, case included: "GET" stays "GET", "get" becomes "OTHER". The result views a
// string literal, so it stays valid after the argument is gone.
std::string_view RecordedMethod(std::string_view method) {
  static constexpr std::array<std::string_view, 9> kStandard = {
      "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};
  for (std::string_view standard : kStandard) {
    if (method == standard) return standard;
  }
  return "OTHER";
}

// The members initialise in their declaration order, which fixes the order of registration. The
// registry is held by reference and must outlive the service.
PrometheusMetricsService::PrometheusMetricsService(prometheus::Registry& registry)
    : registry_(registry),
      httpRequestsTotal_(mustRegister(
          prometheus::NewCounterVec("http_requests_total", "Total number of HTTP requests",
                                    {"method", "path", "status"}),
          registry)),
      httpRequestDuration_(mustRegister(
          prometheus::NewHistogramVec("http_request_duration_seconds",
                                      "HTTP request duration in seconds", {"method", "path"},
                                      prometheus::DefaultBuckets()),
          registry)),
      dbOperationsTotal_(mustRegister(
          prometheus::NewCounterVec("db_operations_total", "Total number of database operations",
                                    {"operation", "table"}),
          registry)),
      authAttemptsTotal_(
          mustRegister(prometheus::NewCounterVec("auth_attempts_total",
                                                 "Total number of authentication attempts",
                                                 {"action", "result"}),
                       registry)) {}

void PrometheusMetricsService::RecordAuthAttempt(std::string_view action, std::string_view result) {
  // Label values are matched by position, so they must follow the order given in the constructor.
  // A null series drops the update.
  if (auto* series = authAttemptsTotal_->WithLabelValues({action, result})) series->Inc();
}

void PrometheusMetricsService::RecordDBOperation(std::string_view operation,
                                                 std::string_view table) {
  if (auto* series = dbOperationsTotal_->WithLabelValues({operation, table})) series->Inc();
}

void PrometheusMetricsService::RecordHTTPRequest(std::string_view method, std::string_view path,
                                                 int statusCode,
                                                 std::chrono::nanoseconds duration) {
  const std::string_view recordedMethod = RecordedMethod(method);
  // Sixteen characters hold any 32-bit int (the longest, -2147483648, takes 11), so the conversion
  // cannot run out of room. The text has no terminator; its length comes from written.ptr, 3 for
  // status 404.
  char statusText[16];
  const auto written = std::to_chars(statusText, statusText + sizeof statusText, statusCode);
  const std::string_view status(statusText, static_cast<std::size_t>(written.ptr - statusText));
  const std::string_view labels[] = {recordedMethod, path, status};
  // Route templates are ASCII, so the lookup only fails on a path that is not UTF-8; such a
  // request is not recorded rather than recorded under a label Prometheus would refuse.
  RequestSeries* series = requestSeries_.GetOrCreate(labels, [&] {
    // The histogram has no status label, so entries for statuses 200 and 500 of one method and
    // path hold different counters but share one histogram.
    return std::make_unique<RequestSeries>(
        RequestSeries{httpRequestsTotal_->WithLabelValues({recordedMethod, path, status}),
                      httpRequestDuration_->WithLabelValues({recordedMethod, path})});
  });
  if (series == nullptr) return;
  series->requests->Inc();
  const auto nanos = duration.count();
  // Whole seconds and the remainder are converted apart: 1,500,000,000 ns gives 1 + 0.5 = 1.5
  // seconds.
  series->duration->Observe(static_cast<double>(nanos / 1'000'000'000) +
                            static_cast<double>(nanos % 1'000'000'000) / 1e9);
}

void PrometheusMetricsService::StartMetricsServer(const std::string& port) {
  metricsServer_ = std::make_unique<web::Server>(
      MetricsListenerOptions(), MetricsListenerHandler(prometheus::NewScrapeHandler(registry_)));
  metricsPort_ = port;
  // Listening takes a moment only; what it found is kept for CheckMetricsPort.
  auto listened = metricsServer_->Listen(":" + port);
  if (!listened) {
    // No thread is started in this case, which StopMetricsServer allows for with its joinable()
    // test.
    metricsListenError_ = listened.error().Message();
    return;
  }
  // The thread holds a bare pointer to the server, so it must be joined before metricsServer_ is
  // replaced or destroyed.
  metricsThread_ = std::thread([server = metricsServer_.get()] { (void)server->Serve(); });
}

std::optional<MetricsPortWarning> PrometheusMetricsService::CheckMetricsPort() {
  std::uint16_t port = 0;
  const auto [end, ec] =
      std::from_chars(metricsPort_.data(), metricsPort_.data() + metricsPort_.size(), port);
  // Accepts only a complete number from 1 to 65535: "9090" passes, while "80a" leaves text over,
  // "70000" is out of range for the type and "0" is refused.
  if (ec != std::errc() || end != metricsPort_.data() + metricsPort_.size() || port == 0) {
    // A port that is no number cannot be reached, nor read back.
    if (!metricsListenError_) return std::nullopt;
    return MetricsPortWarning{"Cannot listen on METRICS_PORT: this service serves no metrics", "",
                              *metricsListenError_};
  }
  // The qualifier is needed: inside this member the plain name would find the member itself, not
  // the free function.
  return metrics::CheckMetricsPort(port, metricsListenError_);
}

void PrometheusMetricsService::StopMetricsServer() {
  if (!metricsServer_) return;
  // Shutdown has to precede the join, because the thread ends only when Serve returns. On a second
  // call, such as the destructor's after an explicit stop, the thread is no longer joinable and
  // the join is skipped.
  metricsServer_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(1), {});
  if (metricsThread_.joinable()) metricsThread_.join();
}

// Destroying a std::thread that is still joinable terminates the process, so the stop has to
// happen before the members go.
PrometheusMetricsService::~PrometheusMetricsService() {
  StopMetricsServer();
}

std::shared_ptr<PrometheusMetricsService> NewPrometheusMetricsService(
    prometheus::Registry& registry) {
  // The constructor is private and open to this friend, which std::make_shared is not, hence the
  // plain new.
  return std::shared_ptr<PrometheusMetricsService>(new PrometheusMetricsService(registry));
}

std::shared_ptr<MetricsService> NewPrometheusMetricsService() {
  return NewPrometheusMetricsService(prometheus::Registry::Default());
}

}  // namespace quorrel::metrics
