/*
 * Runs the API service as a child process for tests, with its own database, ports and working
 * directory. The constructor prepares these, starts the process and, if asked, waits until it
 * listens. Output goes to files in the working directory, which Stdout, Stderr and WaitForLines
 * read back at any time. Stop and WaitForExit both store the exit result in result_, and that
 * stored result keeps the process from being signalled or waited for again.
 */
#include "tests/support/http/api_server.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace quorrel::test_support {

ApiServer::ApiServer(Options options) {
  const std::string admin = pgtest::AdminUrl();
  if (admin.empty()) throw std::runtime_error("QUORREL_TEST_DATABASE_URL is not set");
  database_ = std::make_unique<pgtest::FreshDatabase>(admin);
  port_ = FreeTcpPort();
  // The same free port can be handed out twice, so draw again until the two differ.
  do {
    metricsPort_ = FreeTcpPort();
  } while (metricsPort_ == port_);
  for (const auto& [path, content] : options.files) {
    std::filesystem::create_directories(std::filesystem::path(dir_ / path).parent_path());
    dir_.WriteFile(path, content);
  }

  ProcessOptions process;
  process.binary = "/bin/sh";
  // The shell hands its place to the service with the outputs redirected into files.
  process.args = {"-c", "exec \"$0\" >stdout.txt 2>stderr.txt", ApiBinary()};
  // The shell's redirections are relative, so they land here, where Stdout() and Stderr() look.
  process.workingDirectory = dir_.Path();
  process.environment = {{"JWT_SECRET", "e2e-secret"},
                         {"DATABASE_URL", database_->Url()},
                         {"PORT", std::to_string(port_)},
                         {"METRICS_PORT", std::to_string(metricsPort_)},
                         {"LOG_DIR", "logs"},
                         {"SERVER_MODE", "release"}};
  // Applied after the defaults, so a test can replace any of them.
  for (const auto& [key, value] : options.environment)
    process.environment[key] = value;
  // A test may choose the ports itself (a text that is no number leaves the chosen one).
  auto chosen = [&](const char* key, int& port) {
    auto it = process.environment.find(key);
    if (it == process.environment.end()) return;
    char* end = nullptr;
    long value = std::strtol(it->second.c_str(), &end, 10);
    // The whole text must be a port number: "8080x" stops at the x, and 0 and 65536 are out of
    // range.
    if (end != it->second.c_str() && *end == '\0' && value > 0 && value < 65536)
      port = static_cast<int>(value);
  };
  chosen("PORT", port_);
  chosen("METRICS_PORT", metricsPort_);
  process_ = std::make_unique<Process>(process);
  if (options.waitUntilListening && !WaitForPort(port_)) {
    throw std::runtime_error("quorrel-api did not listen on " + std::to_string(port_) + ": " +
                             Stderr() + Stdout());
  }
  // The metrics listener starts in the background and may trail the API port by a moment. A
  // test may have taken that port on purpose, or made it unusable, so this wait is best effort.
  if (options.waitUntilListening) (void)WaitForPort(metricsPort_, std::chrono::seconds(5));
}

ApiServer::~ApiServer() {
  if (!result_) Stop();
}

std::string ApiServer::Stdout() const {
  return ReadFile(dir_ / "stdout.txt");
}

std::string ApiServer::Stderr() const {
  return ReadFile(dir_ / "stderr.txt");
}

// Rereads the whole output every 20 ms. It can return fewer lines than count, on timeout or once
// the exit result is stored, so callers must check the size.
std::vector<std::string> ApiServer::WaitForLines(const std::string& text, std::size_t count,
                                                 std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> found;
  while (true) {
    found.clear();
    for (const std::string& line : SplitLines(Stdout())) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    if (found.size() >= count || std::chrono::steady_clock::now() > deadline || result_)
      return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ProcessResult ApiServer::Stop() {
  if (!result_) {
    // SIGKILL cannot be handled, so the service gets no chance to shut down in order.
    process_->Signal(SIGKILL);
    result_ = process_->Wait();
  }
  return *result_;
}

ProcessResult ApiServer::WaitForExit(std::chrono::milliseconds timeout) {
  if (!result_) result_ = process_->Wait(timeout);
  return *result_;
}

// One pass with a small state: {"a":1,"b":"x,y"} yields a and b, because the comma inside the
// string is skipped while inString is set.
std::vector<std::string> JsonKeys(const std::string& line) {
  // Keys of a flat object: a string directly after "{" or ",".
  std::vector<std::string> keys;
  bool inString = false;
  bool expectKey = false;
  std::string current;
  bool readingKey = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (inString) {
      if (c == '\\') {
        // An escape adds the character after the backslash as it stands, so an escaped quote does
        // not end the key.
        if (readingKey && i + 1 < line.size()) current.push_back(line[i + 1]);
        ++i;
        continue;
      }
      if (c == '"') {
        inString = false;
        if (readingKey) keys.push_back(current);
        readingKey = false;
        continue;
      }
      if (readingKey) current.push_back(c);
      continue;
    }
    if (c == '{' || c == ',') {
      expectKey = true;
    } else if (c == '"') {
      inString = true;
      readingKey = expectKey;
      expectKey = false;
      current.clear();
    } else if (c != ' ') {
      expectKey = false;
    }
  }
  return keys;
}

}  // namespace quorrel::test_support
