/*
 * Turns the peer address and the X-Forwarded-For fields of a request into the text that limits are
 * keyed by. Addresses are parsed into one 16-byte form, so IPv4 and IPv6 go through the same
 * prefix comparison. The configured list becomes a vector of networks with their host bits
 * cleared. A lookup starts at the peer and moves leftwards through the forwarded items for as long
 * as the address reached lies in one of those networks. The last address reached becomes the key,
 * an IPv6 one cut to its /64.
 */
#include "platform/web/trusted_proxies.hpp"

#include <arpa/inet.h>

#include <charconv>

#include "platform/text/text.hpp"

namespace quorrel::web {

namespace {

constexpr std::array<std::uint8_t, 12> kV4Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Compares the whole bytes first, then the leading bits of the next byte: a prefix of 12 means one
// byte and then 4 bits under the mask 0xf0. `prefix` must not exceed 128.
bool matchesPrefix(const IPAddress& address, const IPAddress& network, unsigned prefix) {
  const unsigned whole = prefix / 8;
  for (unsigned i = 0; i < whole; ++i) {
    if (address.bytes[i] != network.bytes[i]) return false;
  }
  const unsigned rest = prefix % 8;
  // Besides saving a comparison, this keeps a prefix of 128 from reading byte 16, one past the
  // end.
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (address.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

// Clears every bit from `prefix` on, counting from the top bit of byte 0. With a prefix of 20 the
// first bit cleared is bit 20, which is 0x08 of byte 2.
IPAddress masked(IPAddress address, unsigned prefix) {
  for (unsigned bit = prefix; bit < 128; ++bit)
    address.bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  return address;
}

// Calls `visit(item)` for each comma-separated item of every X-Forwarded-For field, right-most
// first, until it returns false.
template <typename Visit>
void forEachForwardedFromRight(const Headers& headers, Visit&& visit) {
  // Repeated fields count as one list joined in order, so the last field holds the right-most
  // items.
  for (const Headers::Field* field = headers.end(); field != headers.begin();) {
    --field;
    if (!text::EqualsIgnoreCase(field->name, "X-Forwarded-For")) continue;
    std::string_view value = field->value;
    for (;;) {
      const std::size_t comma = value.rfind(',');
      const std::string_view item = text::TrimSpacesAndTabs(
          comma == std::string_view::npos ? value : value.substr(comma + 1));
      if (!visit(item)) return;
      if (comma == std::string_view::npos) break;
      value = value.substr(0, comma);
    }
  }
}

}  // namespace

bool IPAddress::IsV4() const {
  return std::equal(kV4Prefix.begin(), kV4Prefix.end(), bytes.begin());
}

std::string IPAddress::Text() const {
  char buffer[INET6_ADDRSTRLEN];
  const char* written = IsV4() ? ::inet_ntop(AF_INET, bytes.data() + 12, buffer, sizeof buffer)
                               : ::inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
  return written ? std::string(written) : std::string();
}

std::optional<IPAddress> ParseIPAddress(std::string_view text) {
  // Long enough for any IPv6 text form, including an embedded IPv4 tail.
  char buffer[64];
  if (text.empty() || text.size() >= sizeof buffer) return std::nullopt;
  // inet_pton reads up to a terminating zero, which a string_view does not promise to have.
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  IPAddress address;
  if (text.find(':') != std::string_view::npos) {
    if (::inet_pton(AF_INET6, buffer, address.bytes.data()) != 1) return std::nullopt;
  } else {
    std::copy(kV4Prefix.begin(), kV4Prefix.end(), address.bytes.begin());
    if (::inet_pton(AF_INET, buffer, address.bytes.data() + 12) != 1) return std::nullopt;
  }
  return address;
}

IPAddress LimitingNetwork(const IPAddress& address) {
  return address.IsV4() ? address : masked(address, 64);
}

std::string LimitingKey(const IPAddress& address) {
  if (address.IsV4()) return address.Text();
  return LimitingNetwork(address).Text() + "/64";
}

base::Result<TrustedProxies> TrustedProxies::Parse(std::string_view list) {
  TrustedProxies proxies;
  if (text::TrimSpacesAndTabs(list).empty()) return proxies;
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = text::TrimSpacesAndTabs(list.substr(0, comma));
    const auto bad = [&entry] {
      return base::Error::New("\"" + std::string(entry) + "\" is not an address or a CIDR range");
    };
    const std::size_t slash = entry.find('/');
    const std::optional<IPAddress> address = ParseIPAddress(entry.substr(0, slash));
    if (!address) return bad();
    const std::string_view written = entry.substr(0, slash);
    const unsigned family = written.find(':') == std::string_view::npos ? 32 : 128;
    unsigned prefix = family;
    if (slash != std::string_view::npos) {
      const std::string_view digits = entry.substr(slash + 1);
      const char* end = digits.data() + digits.size();
      const auto [stop, ec] = std::from_chars(digits.data(), end, prefix);
      // Decimal digits only, without a sign or leading zeros.
      if (digits.empty() || ec != std::errc() || stop != end || prefix > family ||
          (digits.size() > 1 && digits[0] == '0'))
        return bad();
    }
    // An IPv4-mapped range (::ffff:10.0.0.0/104) is the same as the IPv4 one.
    const unsigned bits = family == 32 ? 96 + prefix : prefix;
    proxies.ranges_.push_back({masked(*address, bits), bits});
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return proxies;
}

bool TrustedProxies::Contains(const IPAddress& address) const {
  for (const Range& range : ranges_) {
    if (matchesPrefix(address, range.network, range.prefix)) return true;
  }
  return false;
}

std::string TrustedProxies::LimitingAddress(const Headers& headers, std::string_view peer) const {
  std::optional<IPAddress> current = ParseIPAddress(peer);
  if (!current) return std::string(peer);
  if (Contains(*current)) {
    // With a trusted peer, the field "a, b, c" and only c trusted, the walk visits c, then b, and
    // stops there with b as the result; a is not looked at. An item that does not parse ends the
    // walk before `current` is changed.
    forEachForwardedFromRight(headers, [this, &current](std::string_view item) {
      const std::optional<IPAddress> hop = ParseIPAddress(item);
      if (!hop) return false;
      current = hop;
      return Contains(*hop);
    });
  }
  return LimitingKey(*current);
}

}  // namespace quorrel::web
