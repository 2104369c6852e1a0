// The per-request work of the HTTP layer outside the socket: matching a route, building the
// access-log line and the request log entry's fields.

#include <benchmark/benchmark.h>

#include "internal/delivery/http/middleware/logging/logging.hpp"
#include "platform/timeutil/duration_text.hpp"
#include "platform/web/access_log.hpp"
#include "platform/web/route_tree.hpp"

namespace {

using namespace quorrel;

// The tree is built outside the timed loop. The path looked up has its parameter in the middle,
// among routes sharing that prefix.
void BM_RouteFind(benchmark::State& state) {
  web::RouteTree tree;
  int i = 0;
  for (const char* p :
       {"/health", "/api/v1/auth/register", "/api/v1/auth/login", "/api/v1/auth/me",
        "/api/v1/counters", "/api/v1/counters/:id", "/api/v1/counters/:id/increment",
        "/api/v1/counters/:id/entries", "/api/v1/counters/:id/stats", "/static/*filepath", "/"})
    (void)tree.Add(p, i++);
  web::RouteTree::Params params;
  // Space is reserved up front and clear() keeps it, so the loop times the lookup and not the
  // growth of the list.
  params.reserve(4);
  for (auto _ : state) {
    params.clear();
    benchmark::DoNotOptimize(tree.Find("/api/v1/counters/12345/increment", params));
  }
}
BENCHMARK(BM_RouteFind);

// Fixed values make each iteration format the same text. The time stamp, 1700000000, is the
// 2023-11-14T22:13:20Z that BM_RequestLogLine passes as text.
web::AccessLogParams sampleParams() {
  web::AccessLogParams p;
  p.timeStamp = timeutil::ZonedTime::FromUnix(1700000000);
  p.latency = std::chrono::nanoseconds(12345);
  p.statusCode = 200;
  p.clientIP = "127.0.0.1";
  p.method = "GET";
  p.path = "/health";
  return p;
}

void BM_AccessLine(benchmark::State& state) {
  const web::AccessLogParams p = sampleParams();
  std::string line;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so later iterations time the formatting without
    // regrowing the buffer.
    line.clear();
    web::AppendDefaultAccessLine(line, p, false);
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_AccessLine);

// Builds and destroys the fields in each iteration, so their allocations are part of the result.
void BM_RequestLogFields(benchmark::State& state) {
  const web::AccessLogParams p = sampleParams();
  for (auto _ : state) {
    logging::LogFields fields = middleware::RequestLogFields(p, config::Environment::Production);
    benchmark::DoNotOptimize(fields.size());
  }
}
BENCHMARK(BM_RequestLogFields);

// Builds the fields once before the loop, so only the encoding is timed; add BM_RequestLogFields
// for the cost of both steps.
void BM_RequestLogLine(benchmark::State& state) {
  const web::AccessLogParams p = sampleParams();
  const logging::LogFields fields =
      middleware::RequestLogFields(p, config::Environment::Production);
  std::string line;
  for (auto _ : state) {
    line.clear();
    (void)logging::AppendEntryLine(line, "2023-11-14T22:13:20Z", logging::Level::Info,
                                   "HTTP Request", &fields);
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_RequestLogLine);

}  // namespace

BENCHMARK_MAIN();
