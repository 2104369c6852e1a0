#pragma once

// The real quorrel-api process for end-to-end tests: a fresh database on the test cluster, a
// temporary working directory (with a front-end build if wanted), free ports, and its standard
// output and error captured in files that tests can read while it runs.

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/http/http_client.hpp"
#include "tests/support/pg/pg_testing.hpp"
#include "tests/support/process/process.hpp"

namespace quorrel::test_support {

class ApiServer {
 public:
  struct Options {
    // Added to (and overriding) the defaults: JWT_SECRET, DATABASE_URL (the fresh database),
    // PORT, METRICS_PORT, LOG_DIR=logs, SERVER_MODE=release.
    Environment environment;
    // Files written below the working directory before start, path -> content.
    std::map<std::string, std::string> files;
    // Whether to wait for the API port to accept connections (and, briefly, the metrics port).
    bool waitUntilListening = true;
  };

  explicit ApiServer(Options options);
  ~ApiServer();  // kills the process
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  int Port() const { return port_; }
  // The fresh database the process was given (unless the test's DATABASE_URL replaced it).
  const std::string& DatabaseUrl() const { return database_->Url(); }
  int MetricsPort() const { return metricsPort_; }
  const TempDir& Dir() const { return dir_; }
  HttpClient Client() const { return HttpClient(port_); }

  // Everything written so far.
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until standard output holds at least `count` lines containing `text` (or the process
  // ended); returns those lines.
  std::vector<std::string> WaitForLines(
      const std::string& text, std::size_t count = 1,
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Ends the process (SIGKILL unless it already ended) and returns how it ended.
  ProcessResult Stop();
  // Waits for the process to end on its own.
  ProcessResult WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  TempDir dir_;
  std::unique_ptr<pgtest::FreshDatabase> database_;
  int port_ = 0;
  int metricsPort_ = 0;
  std::unique_ptr<Process> process_;
  std::optional<ProcessResult> result_;
};

// The JSON keys of one log line, in order.
std::vector<std::string> JsonKeys(const std::string& line);

}  // namespace quorrel::test_support
