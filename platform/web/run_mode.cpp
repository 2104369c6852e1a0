#include "platform/web/run_mode.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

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
  currentMode.store(mode, std::memory_order_relaxed);
}
RunMode CurrentRunMode() {
  return currentMode.load(std::memory_order_relaxed);
}

namespace {
void writeDebugLine(int fd, std::string_view message) {
  if (!IsDebugMode()) return;
  const std::string line = "[web-debug] " + std::string(message) + "\n";
  // One write per line, so that lines of several threads never interleave.
  (void)text::WriteAll(fd, line);
}
}  // namespace

void DebugPrint(std::string_view line) {
  writeDebugLine(1, line);
}

void DebugPrintError(std::string_view line) {
  writeDebugLine(2, line);
}

}  // namespace quorrel::web
