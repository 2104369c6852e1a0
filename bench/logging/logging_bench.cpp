// Cost of one structured log entry shaped like the per-request entry: encoding alone, and
// encoding plus writing to two outputs (/dev/null, so that the device costs nothing), from one
// thread and from several at once sharing the logger's lock.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "internal/infrastructure/logging/logger.hpp"

namespace quorrel::logging {
namespace {

LogFields requestFields() {
  LogFields fields;
  fields.reserve(10);
  fields.Set("service", "quorrel-app");
  fields.Set("environment", "production");
  fields.Set("version", "1.0.0");
  fields.Set("method", "POST");
  fields.Set("path", "/api/v1/counters/7/increment");
  fields.Set("status", 201);
  fields.Set("latency", "1.234567ms");
  fields.Set("client_ip", "192.168.100.200");
  fields.Set("user_agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36");
  fields.Set("timestamp", "2025-10-10T16:39:28+02:00");
  return fields;
}

void BM_EncodeRequestEntry(benchmark::State& state) {
  const LogFields fields = requestFields();
  std::string line;
  for (auto _ : state) {
    line.clear();
    auto encoded =
        AppendEntryLine(line, "2025-10-10T16:39:28+02:00", Level::Info, "HTTP Request", &fields);
    benchmark::DoNotOptimize(encoded);
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_EncodeRequestEntry);

StructuredLogger& sharedLogger() {
  static StructuredLogger logger(Level::Info, {{::open("/dev/null", O_WRONLY), "/dev/null", true},
                                               {::open("/dev/null", O_WRONLY), "/dev/null", true}});
  return logger;
}

// What the request logging middleware does per request: build the fields, then write.
void BM_LogRequestEntry(benchmark::State& state) {
  Logger& logger = sharedLogger();
  for (auto _ : state) {
    logger.WithFields(requestFields()).Info("HTTP Request");
  }
}
BENCHMARK(BM_LogRequestEntry)->Threads(1)->Threads(4)->Threads(15)->UseRealTime();

// The same with app.log a real file on disk (standard output still /dev/null).
void BM_LogRequestEntryToFile(benchmark::State& state) {
  static char path[] = "/tmp/quorrel-bench-log.XXXXXX";
  static StructuredLogger logger = [] {
    const int fd = ::mkstemp(path);
    return StructuredLogger(Level::Info,
                            {{::open("/dev/null", O_WRONLY), "/dev/null", true}, {fd, path, true}});
  }();
  for (auto _ : state) {
    logger.WithFields(requestFields()).Info("HTTP Request");
  }
  if (state.thread_index() == 0) ::unlink(path);
}
BENCHMARK(BM_LogRequestEntryToFile)->Threads(1)->Threads(15)->UseRealTime();

void BM_DisabledDebugEntry(benchmark::State& state) {
  Logger& logger = sharedLogger();
  for (auto _ : state) {
    logger.WithFields({}).Debug("never written");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DisabledDebugEntry);

}  // namespace
}  // namespace quorrel::logging

BENCHMARK_MAIN();
