#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace quorrel::web {

enum class RunMode { Debug, Release, Test };

// "debug", "release" or "test"; anything else is not a mode.
std::optional<RunMode> ParseRunMode(std::string_view text);

// The check made before anything else at process start, given the value of SERVER_MODE (empty
// when unset): empty means debug; an unknown value prints a message naming it and the accepted
// modes on standard error and ends the process with exit status 1.
RunMode CheckRunModeAtStart(std::string_view value);

// The engine's current mode; debug until set.
void SetRunMode(RunMode mode);
RunMode CurrentRunMode();
inline bool IsDebugMode() {
  return CurrentRunMode() == RunMode::Debug;
}

// The engine's diagnostic lines, written only in debug mode: "[web-debug] " + line on standard
// output, or on standard error for errors.
void DebugPrint(std::string_view line);
void DebugPrintError(std::string_view line);

// Gives DebugPrint's lines, each with its line feed, to `write` instead of writing them to
// standard output itself: the process's log writer, which shares standard output, so that they
// keep their order among its lines. Set it before any thread serves; `write` is called from any
// thread and must stay callable until the process ends.
void SetDebugOutput(std::function<void(std::string_view)> write);

}  // namespace quorrel::web
