#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorrel::metrics {

// What 127.0.0.1:port answered to one GET of `path`: nullopt when nothing accepted a connection
// there or nothing came back within the time limit; otherwise the bytes read (at most 64 KiB).
std::optional<std::string> GetLocalPort(std::uint16_t port, std::string_view path,
                                        std::chrono::milliseconds limit);

// The status line of an HTTP answer, cut at 200 bytes, without control characters; empty
// when the bytes do not start like an HTTP answer.
std::string StatusLineOf(std::string_view answer);

// Whether the answer is our metrics listener's /debug/vars: 200 with a JSON object holding
// "cmdline" and "memstats". (Read back there rather than at /metrics, so that the check counts
// as no scrape.)
bool LooksLikeOurDebugVars(std::string_view answer);

// Why the metrics URL does not show this process's metrics, when it does not.
struct MetricsPortWarning {
  std::string message;
  std::string answer;  // the status line of what answered instead, if anything did
  std::string error;   // why this process could not listen there, if it could not
};

// The check after the metrics listener started: when it could not listen (`listenError`), says
// whether something else answers on the port instead; when it listens, reads the port back
// and says so when what answers is not this listener.
std::optional<MetricsPortWarning> CheckMetricsPort(std::uint16_t port,
                                                   const std::optional<std::string>& listenError);

}  // namespace quorrel::metrics
