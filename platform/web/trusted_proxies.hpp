#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/web/headers.hpp"

namespace quorrel::web {

// An IPv4 or IPv6 address as 16 bytes; IPv4 (and IPv4-mapped IPv6) as ::ffff:a.b.c.d, so that
// one comparison serves both families.
struct IPAddress {
  std::array<std::uint8_t, 16> bytes{};

  bool IsV4() const;
  // The address in its shortest standard text.
  std::string Text() const;
  bool operator==(const IPAddress&) const = default;
};

// `text` as an address in dotted decimal or IPv6 text form; nullopt for anything else.
std::optional<IPAddress> ParseIPAddress(std::string_view text);

// The proxies whose word on the client's address is taken: addresses and CIDR ranges.
class TrustedProxies {
 public:
  // A comma-separated list of addresses ("10.0.0.1", "::1") and ranges ("10.0.0.0/8",
  // "fd00::/8"), blanks around each entry allowed; an empty or blank list trusts nobody. An
  // entry that is neither (an empty one included) is an error quoting it.
  static base::Result<TrustedProxies> Parse(std::string_view list);

  bool Empty() const { return ranges_.empty(); }
  bool Contains(const IPAddress& address) const;

  // The address that limits apply to: the peer's, unless the peer is trusted; then the
  // right-most "X-Forwarded-For" item (over all such fields, in order) that is not itself
  // trusted, or the left-most one when every item is. The walk stops at an item that is not an
  // address, leaving the last address reached: what a trusted proxy could not vouch for is not
  // taken. An IPv6 client is keyed by its /64 network ("2001:db8:1:2::/64"), since one host
  // commonly holds a whole /64; an IPv4 one by its address. A peer that is not an address
  // (empty when unknown) is returned as it is.
  std::string LimitingAddress(const Headers& headers, std::string_view peer) const;

 private:
  struct Range {
    IPAddress network;
    unsigned prefix = 128;  // of the 128 bits, IPv4 ranges counted as 96 + their own
  };
  std::vector<Range> ranges_;
};

// What limits count `address` as: itself for IPv4, its /64 network for IPv6.
IPAddress LimitingNetwork(const IPAddress& address);
// The text that keys the limits of `address` (see LimitingAddress).
std::string LimitingKey(const IPAddress& address);

}  // namespace quorrel::web
