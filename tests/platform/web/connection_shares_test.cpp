/*
 * Checks the count of connections held per network: TryTake adds one unless the network already
 * holds its full share, Give takes one back, and Held reads the count. Addresses go through
 * LimitingNetwork first, so that clients of one IPv6 network meet the same count.
 */
#include "platform/web/connection_shares.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorrel::web {
namespace {

IPAddress networkOf(std::string_view text) {
  const auto address = ParseIPAddress(text);
  EXPECT_TRUE(address) << text;
  return LimitingNetwork(address.value_or(IPAddress{}));
}

TEST(ConnectionSharesTest, AnAddressIsHeldToItsShareAndOthersAreNot) {
  ConnectionShares shares(2);
  const IPAddress a = networkOf("192.0.2.1"), b = networkOf("192.0.2.2");
  EXPECT_TRUE(shares.TryTake(a));
  EXPECT_TRUE(shares.TryTake(a));
  EXPECT_FALSE(shares.TryTake(a));
  EXPECT_EQ(shares.Held(a), 2u);  // a refusal counts nothing
  EXPECT_TRUE(shares.TryTake(b));
  shares.Give(a);
  EXPECT_TRUE(shares.TryTake(a));
  EXPECT_FALSE(shares.TryTake(a));
  shares.Give(a);
  shares.Give(a);
  shares.Give(a);  // more than was taken changes nothing
  EXPECT_EQ(shares.Held(a), 0u);
  EXPECT_EQ(shares.Held(b), 1u);
}

TEST(ConnectionSharesTest, AnIPv6ClientSharesOneAllowanceAcrossItsNetwork) {
  ConnectionShares shares(1);
  // The first two addresses agree in their first four groups, 2001:db8:1:2, and so compete for the
  // single share. The third differs in the fourth group and has a share of its own.
  EXPECT_TRUE(shares.TryTake(networkOf("2001:db8:1:2::1")));
  EXPECT_FALSE(shares.TryTake(networkOf("2001:db8:1:2:ffff::9")));
  EXPECT_TRUE(shares.TryTake(networkOf("2001:db8:1:3::1")));
}

TEST(ConnectionSharesTest, ThreadsTakingAndGivingAtOnceLeaveNothingBehind) {
  ConnectionShares shares(1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shares, t] {
      for (int i = 0; i < 2000; ++i) {
        // Seven values times two make 14 networks, each used by four of the eight threads, so the
        // same counts are raised and lowered concurrently.
        const IPAddress network =
            networkOf("10.0." + std::to_string(i % 7) + "." + std::to_string(t % 2));
        if (shares.TryTake(network)) shares.Give(network);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (int i = 0; i < 7; ++i) {
    for (int t = 0; t < 2; ++t)
      EXPECT_EQ(shares.Held(networkOf("10.0." + std::to_string(i) + "." + std::to_string(t))), 0u);
  }
}

}  // namespace
}  // namespace quorrel::web
