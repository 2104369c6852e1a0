#pragma once

#include <string_view>

#include "platform/web/headers.hpp"

namespace quorrel::web {

// Whether `text` is an IPv4 address in dotted decimal or an IPv6 address.
bool IsValidIP(std::string_view text);

// The client address with every proxy trusted: the leftmost item of the first of the headers
// "X-Forwarded-For" and "X-Real-IP" whose comma-separated items (trimmed) are all IP addresses;
// otherwise `remoteIP`. The result views into `headers` or `remoteIP`.
std::string_view ClientIPFrom(const Headers& headers, std::string_view remoteIP);

}  // namespace quorrel::web
