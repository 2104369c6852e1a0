#include "platform/web/run_mode.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>
#include "platform/text/text.hpp"

namespace quorrel::web {
namespace {
std::atomic<RunMode> currentMode{RunMode::Debug};
}

std::optional<RunMode> ParseRunMode(std::string_view text) {
  if (text == "debug") return RunMode::Debug;
  if (text == "release") return RunMode::Release;
  if (text == "test") return RunMode::Test;
  return std::nullopt;
}

RunMode CheckRunModeAtStart(std::string_view value) {
  if (value.empty()) {
    SetRunMode(RunMode::Debug);
    return RunMode::Debug;
  }
  auto mode = ParseRunMode(value);
  if (!mode) {
    std::string message = "[web] invalid SERVER_MODE \"";
    message += value;
    message += "\": the accepted modes are debug, release and test\n";
    text::WriteToStderr(message);
    std::exit(1);
  }
  SetRunMode(*mode);
  return *mode;
}

void SetRunMode(RunMode mode) {
  // Relaxed order is enough, as the mode publishes no other data.
  currentMode.store(mode, std::memory_order_relaxed);
}
RunMode CurrentRunMode() {
  return currentMode.load(std::memory_order_relaxed);
}

namespace {

using DebugOutput = std::function<void(std::string_view)>;
// Every output ever set is kept: a line may be written from any thread until the process ends.
std::mutex debugOutputsMutex;
std::vector<std::unique_ptr<const DebugOutput>> debugOutputs;
std::atomic<const DebugOutput*> debugOutput{nullptr};

void writeDebugLine(int fd, std::string_view message) {
  if (!IsDebugMode()) return;
  const std::string line = "[web-debug] " + std::string(message) + "\n";
  if (fd == STDOUT_FILENO) {
    if (const auto* write = debugOutput.load(std::memory_order_acquire)) {
      (*write)(line);
      return;
    }
  }
  // One write per line, so that lines of several threads never interleave.
  (void)text::WriteAll(fd, line);
}

}  // namespace

void DebugPrint(std::string_view line) {
  writeDebugLine(STDOUT_FILENO, line);
}

void DebugPrintError(std::string_view line) {
  writeDebugLine(STDERR_FILENO, line);
}

void SetDebugOutput(std::function<void(std::string_view)> write) {
  const DebugOutput* output = nullptr;
  if (write) {
    std::lock_guard lock(debugOutputsMutex);
    output = debugOutputs.emplace_back(std::make_unique<const DebugOutput>(std::move(write))).get();
  }
  debugOutput.store(output, std::memory_order_release);
}

}  // namespace quorrel::web
