#pragma once

// A real Prometheus server for tests, from the Debian package: it scrapes one target on
// loopback every second and answers its HTTP API on a port of its own.

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process/process.hpp"

namespace quorrel::test_support {

class PrometheusServer {
 public:
  // Scrapes 127.0.0.1:targetPort/metrics; `extraArgs` go to the prometheus command line.
  explicit PrometheusServer(int targetPort, std::vector<std::string> extraArgs = {});
  ~PrometheusServer();  // stops the server
  PrometheusServer(const PrometheusServer&) = delete;
  PrometheusServer& operator=(const PrometheusServer&) = delete;

  int Port() const { return port_; }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<Process> process_;
};

// Asks the Prometheus HTTP API for `target` until the raw answer contains `wanted` or about a
// minute passed; returns the last answer.
std::string PollPrometheusApi(int port, const std::string& target, const std::string& wanted);

}  // namespace quorrel::test_support
