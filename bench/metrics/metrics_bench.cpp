// The cost of recording one request on series that already exist, from one thread and from
// many at once. All threads on one route is the worst case for sharing; the mixed case spreads
// them over a handful of routes and statuses as real traffic does.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>

#include "internal/infrastructure/metrics/prometheus/prometheus.hpp"

namespace {

using quorrel::metrics::PrometheusMetricsService;

PrometheusMetricsService& service() {
  static quorrel::prometheus::Registry registry;
  static auto s = quorrel::metrics::NewPrometheusMetricsService(registry);
  return *s;
}

struct Route {
  const char* method;
  const char* path;
  int status;
};

constexpr std::array<Route, 8> kRoutes = {{
    {"GET", "/health", 200},
    {"GET", "/api/v1/counters", 200},
    {"GET", "/api/v1/counters/:id", 200},
    {"GET", "/api/v1/counters/:id", 404},
    {"POST", "/api/v1/counters/:id/increment", 201},
    {"GET", "/api/v1/counters/:id/stats", 200},
    {"POST", "/api/v1/auth/login", 401},
    {"GET", "", 200},
}};

void warmUp() {
  for (const Route& r : kRoutes)
    service().RecordHTTPRequest(r.method, r.path, r.status, std::chrono::microseconds(1));
}

void BM_RecordHTTPRequest_OneRoute(benchmark::State& state) {
  if (state.thread_index() == 0) warmUp();
  for (auto _ : state) {
    service().RecordHTTPRequest("GET", "/api/v1/counters/:id", 200, std::chrono::microseconds(350));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordHTTPRequest_OneRoute)->Threads(1)->Threads(16)->UseRealTime();

void BM_RecordHTTPRequest_MixedRoutes(benchmark::State& state) {
  if (state.thread_index() == 0) warmUp();
  std::size_t i = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    const Route& r = kRoutes[i++ % kRoutes.size()];
    service().RecordHTTPRequest(r.method, r.path, r.status, std::chrono::microseconds(350));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordHTTPRequest_MixedRoutes)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
