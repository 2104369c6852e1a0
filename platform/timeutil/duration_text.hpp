#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quorrel::timeutil {

// Appends the duration text: "0s"; below 1µs whole nanoseconds ("850ns"); below 1ms
// microseconds with up to three decimals ("12.5µs"); below 1s milliseconds with up to six
// decimals ("1.234567ms"); otherwise hours, minutes and seconds with up to nine decimals
// ("2s", "1m30.25s", "1h0m0s"). Trailing zero decimals are dropped; negative spans get "-".
void AppendDuration(std::string& out, std::chrono::nanoseconds duration);

}  // namespace quorrel::timeutil
