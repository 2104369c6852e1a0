#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorrel::timeutil {

// Appends the HTTP date of a Unix time: "Mon, 02 Jan 2006 15:04:05 GMT".
void AppendHTTPDate(std::string& out, std::int64_t unixSeconds);

// Parses an HTTP date in any of its three forms: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994". nullopt when it is none.
std::optional<std::int64_t> ParseHTTPDate(std::string_view text);

}  // namespace quorrel::timeutil
