#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/web/trusted_proxies.hpp"

namespace quorrel::web {

// Open connections per client network (see LimitingNetwork), shared by the I/O threads, so
// that one client cannot hold more than its share of a server's connections. Taken once per
// connection, never per request; split into shards so that threads seldom wait for each other.
class ConnectionShares {
 public:
  explicit ConnectionShares(std::uint32_t perAddress) : perAddress_(perAddress) {}
  ConnectionShares(const ConnectionShares&) = delete;
  ConnectionShares& operator=(const ConnectionShares&) = delete;

  // Counts one more connection of `network`; false, counting nothing, when it holds its share.
  bool TryTake(const IPAddress& network);
  // One connection of `network`, counted by TryTake, has ended.
  void Give(const IPAddress& network);
  // The connections `network` holds.
  std::uint32_t Held(const IPAddress& network) const;

 private:
  struct Hash {
    std::size_t operator()(const IPAddress& address) const;
  };
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<IPAddress, std::uint32_t, Hash> held;
  };
  static constexpr std::size_t kShards = 64;
  Shard& shardOf(const IPAddress& network) const;

  std::uint32_t perAddress_;
  mutable std::array<Shard, kShards> shards_;
};

}  // namespace quorrel::web
