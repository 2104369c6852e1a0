// TRUSTED_PROXIES and the X-Forwarded-For walk. The input is the list, then a line with the
// peer's address, then one X-Forwarded-For field per line. Checks properties that a slip in
// the parser or the walk would break.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/trusted_proxies.hpp"

using namespace quorrel;

namespace {

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return out;
    text.remove_prefix(end + 1);
  }
}

// Whether `key` is how limits write some address: IPv4 text, or an IPv6 /64 network.
bool isKey(std::string_view key) {
  if (key.size() > 3 && key.substr(key.size() - 3) == "/64") {
    const auto network = web::ParseIPAddress(key.substr(0, key.size() - 3));
    return network && !network->IsV4() && web::LimitingNetwork(*network) == *network;
  }
  const auto address = web::ParseIPAddress(key);
  return address && address->IsV4() && address->Text() == key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = lines(input);
  const std::string_view list = parts[0];

  auto parsed = web::TrustedProxies::Parse(list);
  if (!parsed) {
    // The error quotes the bad entry, which is a part of the list.
    const std::string& message = parsed.error().Message();
    const std::size_t close = message.rfind("\" is not an address or a CIDR range");
    if (message.empty() || message[0] != '"' || close == std::string::npos) std::abort();
    if (list.find(message.substr(1, close - 1)) == std::string_view::npos) std::abort();
    return 0;
  }
  const std::string_view peer = parts.size() > 1 ? parts[1] : std::string_view("127.0.0.1");
  web::Headers headers;
  std::vector<std::string_view> forwarded(parts.begin() + std::min<std::size_t>(2, parts.size()),
                                          parts.end());
  for (std::string_view value : forwarded)
    headers.Add("X-Forwarded-For", value);
  const std::string key = parsed->LimitingAddress(headers, peer);

  const auto peerAddress = web::ParseIPAddress(peer);
  if (!peerAddress) {
    if (key != peer) std::abort();
    return 0;
  }
  if (!isKey(key)) std::abort();
  // An untrusted peer's headers are never read.
  if (!parsed->Contains(*peerAddress) && key != web::LimitingKey(*peerAddress)) std::abort();
  // The key is the peer's or that of a forwarded item; never one a trusted proxy holds, unless
  // every hop up to it was trusted.
  if (key == web::LimitingKey(*peerAddress)) return 0;
  bool found = false;
  for (std::string_view value : forwarded) {
    for (std::size_t at = 0; at <= value.size();) {
      const std::size_t comma = std::min(value.find(',', at), value.size());
      std::string_view item = value.substr(at, comma - at);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
        item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
        item.remove_suffix(1);
      if (const auto address = web::ParseIPAddress(item);
          address && web::LimitingKey(*address) == key)
        found = true;
      at = comma + 1;
    }
  }
  if (!found) std::abort();
  return 0;
}
