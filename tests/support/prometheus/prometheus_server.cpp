/*
 * Writes a one-target scrape configuration into a temporary directory, runs the server there as a
 * child process and stops it on destruction; a separate function polls the HTTP API for expected
 * text.
 */
#include "tests/support/prometheus/prometheus_server.hpp"

#include <chrono>
#include <csignal>
#include <thread>

#include "tests/support/http/http_client.hpp"

namespace quorrel::test_support {

PrometheusServer::PrometheusServer(int targetPort, std::vector<std::string> extraArgs)
    : port_(FreeTcpPort()) {
  dir_.WriteFile("prometheus.yml",
                 "global:\n"
                 "  scrape_interval: 1s\n"
                 "scrape_configs:\n"
                 "  - job_name: quorrel\n"
                 "    static_configs:\n"
                 "      - targets: ['127.0.0.1:" +
                     std::to_string(targetPort) + "']\n");
  ProcessOptions options;
  options.binary = "/usr/bin/prometheus";
  options.args = {"--config.file=" + (dir_ / "prometheus.yml"),
                  "--storage.tsdb.path=" + (dir_ / "data"),
                  "--web.listen-address=127.0.0.1:" + std::to_string(port_)};
  options.args.insert(options.args.end(), extraArgs.begin(), extraArgs.end());
  options.workingDirectory = dir_.Path();
  process_ = std::make_unique<Process>(options);
}

PrometheusServer::~PrometheusServer() {
  // SIGTERM lets the server shut down by itself; Wait kills it after 30 seconds at the latest. The
  // child is reaped here, before the members, and with them its data directory, are destroyed.
  process_->Signal(SIGTERM);
  process_->Wait(std::chrono::seconds(30));
}

std::string PollPrometheusApi(int port, const std::string& target, const std::string& wanted) {
  std::string answer;
  // 600 tries with 100 ms pauses make about a minute. An empty answer, as from a server not yet
  // listening, just leads to another try.
  for (int attempt = 0; attempt < 600; ++attempt) {
    answer = HttpGet(port, target);
    if (answer.find(wanted) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return answer;
}

}  // namespace quorrel::test_support
