#include "platform/web/client_ip.hpp"

#include <arpa/inet.h>
#include "platform/text/text.hpp"

namespace quorrel::web {

namespace {

// The leftmost item when every item is an address; empty when the header is unusable.
std::string_view usableHeaderAddress(std::string_view value) {
  if (value.empty()) return {};
  std::string_view first;
  bool isFirst = true;
  while (true) {
    std::size_t comma = value.find(',');
    std::string_view item = text::TrimSpacesAndTabs(value.substr(0, comma));
    if (!IsValidIP(item)) return {};
    if (isFirst) first = item;
    isFirst = false;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return first;
}

}  // namespace

bool IsValidIP(std::string_view text) {
  // Long enough for any IPv6 text form, including an embedded IPv4 tail.
  char buffer[64];
  if (text.empty() || text.size() >= sizeof buffer) return false;
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  unsigned char address[16];
  if (text.find(':') != std::string_view::npos) return inet_pton(AF_INET6, buffer, address) == 1;
  return inet_pton(AF_INET, buffer, address) == 1;
}

std::string_view ClientIPFrom(const Headers& headers, std::string_view remoteIP) {
  for (std::string_view name :
       {std::string_view("X-Forwarded-For"), std::string_view("X-Real-IP")}) {
    std::string_view ip = usableHeaderAddress(headers.Get(name));
    if (!ip.empty()) return ip;
  }
  return remoteIP;
}

}  // namespace quorrel::web
