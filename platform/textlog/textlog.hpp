#pragma once

#include <string>
#include <string_view>

namespace quorrel::textlog {

// The plain text logger on standard error: each message becomes
// "YYYY/MM/DD HH:MM:SS message" in local time, with a newline added unless it ends in one.

// The "YYYY/MM/DD HH:MM:SS " prefix for the current local time.
std::string Prefix();

// Writes one message as a single write, so concurrent lines never interleave.
void Print(std::string_view message);

// Prints the message, then ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace quorrel::textlog
