/*
 * Pins down how a list of trusted proxies is parsed, which addresses it covers, and which address
 * a request is counted under. The first two tests feed Parse good and malformed lists. The last
 * one builds on a parsed list: it combines the peer's address with the X-Forwarded-For fields and
 * checks the text that LimitingAddress returns, which is an address, an IPv6 /64 prefix or
 * nothing.
 */
#include "platform/web/trusted_proxies.hpp"

#include <gtest/gtest.h>

namespace quorrel::web {
namespace {

// Parses a list that is expected to be valid. On an error it records a test failure and returns a
// default-constructed list, so the failed result is not dereferenced.
TrustedProxies proxiesOf(std::string_view list) {
  auto parsed = TrustedProxies::Parse(list);
  EXPECT_TRUE(parsed.ok()) << list << ": " << (parsed.ok() ? "" : parsed.error().Message());
  return parsed.ok() ? *parsed : TrustedProxies();
}

TEST(TrustedProxiesTest, ListsOfAddressesAndRangesCoverWhatTheySay) {
  struct Case {
    std::string_view list;
    std::string_view address;
    bool trusted;
  } cases[] = {
      {"", "127.0.0.1", false},
      {" \t", "127.0.0.1", false},
      {"127.0.0.2", "127.0.0.2", true},
      {"127.0.0.2", "127.0.0.3", false},
      {" 10.1.2.3 , 127.0.0.2 ", "127.0.0.2", true},
      {"10.0.0.0/8", "10.255.0.1", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.9.9.9/8", "10.0.0.1", true},  // host bits of a range are ignored
      {"192.168.1.128/25", "192.168.1.200", true},
      {"192.168.1.128/25", "192.168.1.127", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},  // an IPv4 range holds no IPv6 address
      {"::/0", "2001:db8::1", true},
      {"::/0", "203.0.113.9", true},  // IPv4 is a part of the IPv6 space
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"::1", "::1", true},
      {"::ffff:10.0.0.0/104", "10.0.0.7", true},
      {"10.0.0.7", "::ffff:10.0.0.7", true},
      {"fd00::/7", "fdff::1", true},
      {"fd00::/8", "fe00::1", false},
  };
  for (const Case& c : cases) {
    const TrustedProxies proxies = proxiesOf(c.list);
    const auto address = ParseIPAddress(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(proxies.Contains(*address), c.trusted) << c.list << " / " << c.address;
  }
}

TEST(TrustedProxiesTest, AMalformedEntryIsQuotedInTheError) {
  struct Case {
    std::string_view list;
    std::string_view entry;
  } cases[] = {
      {"proxy.example", "proxy.example"},
      {"10.0.0.1,,10.0.0.2", ""},
      {"10.0.0.1,", ""},
      {"10.0.0.0/33", "10.0.0.0/33"},
      {"::/129", "::/129"},
      {"10.0.0.0/", "10.0.0.0/"},
      {"10.0.0.0/+8", "10.0.0.0/+8"},
      {"10.0.0.0/08", "10.0.0.0/08"},
      {"10.0.0.0/8/8", "10.0.0.0/8/8"},
      {"10.0.0.0/ 8", "10.0.0.0/ 8"},
      {"010.0.0.1", "010.0.0.1"},
      {"1.2.3", "1.2.3"},
      {"[::1]", "[::1]"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"127.0.0.1, 300.1.1.1", "300.1.1.1"},
  };
  for (const Case& c : cases) {
    auto parsed = TrustedProxies::Parse(c.list);
    ASSERT_FALSE(parsed.ok()) << c.list;
    EXPECT_EQ(parsed.error().Message(),
              "\"" + std::string(c.entry) + "\" is not an address or a CIDR range")
        << c.list;
  }
}

TEST(TrustedProxiesTest, TheLimitingAddressIsTheFirstHopNoTrustedProxyVouchesFor) {
  struct Case {
    const char* name;
    std::string_view trusted;
    std::string_view peer;
    std::vector<std::string_view> forwarded;  // X-Forwarded-For fields, in order
    std::string_view want;
  } cases[] = {
      {"no proxy trusted: the header is ignored", "", "127.0.0.1", {"203.0.113.7"}, "127.0.0.1"},
      {"an untrusted peer's header is ignored",
       "127.0.0.2",
       "127.0.0.1",
       {"203.0.113.7"},
       "127.0.0.1"},
      {"a trusted peer without a header", "127.0.0.2", "127.0.0.2", {}, "127.0.0.2"},
      {"a trusted peer's entry", "127.0.0.2", "127.0.0.2", {"203.0.113.7"}, "203.0.113.7"},
      {"the right-most entry, not what the client wrote before it",
       "127.0.0.2",
       "127.0.0.2",
       {"198.51.100.1, 203.0.113.7"},
       "203.0.113.7"},
      {"trusted hops are passed",
       "127.0.0.2, 10.0.0.0/8",
       "127.0.0.2",
       {"198.51.100.1, 203.0.113.7, 10.0.0.5,10.0.0.6"},
       "203.0.113.7"},
      {"fields are one list, in order",
       "127.0.0.2, 10.0.0.0/8",
       "127.0.0.2",
       {"198.51.100.1, 203.0.113.7", "10.0.0.5"},
       "203.0.113.7"},
      {"every hop trusted: the left-most",
       "127.0.0.2, 10.0.0.0/8",
       "127.0.0.2",
       {"10.0.0.9, 10.0.0.5"},
       "10.0.0.9"},
      {"a word stops the walk at the proxy that wrote it",
       "127.0.0.2",
       "127.0.0.2",
       {"203.0.113.7, unknown"},
       "127.0.0.2"},
      {"a word further left is never reached",
       "127.0.0.2",
       "127.0.0.2",
       {"unknown, 203.0.113.7"},
       "203.0.113.7"},
      {"a word behind a trusted hop leaves that hop",
       "127.0.0.2, 10.0.0.0/8",
       "127.0.0.2",
       {"203.0.113.7, _hidden, 10.0.0.5"},
       "10.0.0.5"},
      {"an empty item stops the walk", "127.0.0.2", "127.0.0.2", {"203.0.113.7, "}, "127.0.0.2"},
      {"an empty header stops the walk", "127.0.0.2", "127.0.0.2", {""}, "127.0.0.2"},
      {"a port is not an address", "127.0.0.2", "127.0.0.2", {"203.0.113.7:4711"}, "127.0.0.2"},
      {"IPv6 clients are keyed by their /64",
       "::1",
       "::1",
       {"2001:db8:1:2:3:4:5:6"},
       "2001:db8:1:2::/64"},
      {"an IPv6 peer likewise", "", "2001:db8:1:2::9", {}, "2001:db8:1:2::/64"},
      {"mapped IPv4 is IPv4", "127.0.0.2", "127.0.0.2", {"::ffff:203.0.113.7"}, "203.0.113.7"},
      {"entries are written in one form",
       "127.0.0.2",
       "127.0.0.2",
       {"2001:DB8:0:0:1::1"},
       "2001:db8::/64"},
      {"an unknown peer stays empty", "0.0.0.0/0", "", {"203.0.113.7"}, ""},
  };
  for (const Case& c : cases) {
    Headers headers;
    // Present in every case and expected in none, so a result taken from this header would fail
    // the test.
    headers.Add("X-Real-IP", "192.0.2.1");
    // An empty vector adds no field at all, while {""} adds one empty field; both must leave the
    // peer's address. The lower-case name checks that the lookup ignores case.
    for (std::string_view value : c.forwarded)
      headers.Add("x-forwarded-for", value);
    EXPECT_EQ(proxiesOf(c.trusted).LimitingAddress(headers, c.peer), c.want) << c.name;
  }
}

}  // namespace
}  // namespace quorrel::web
