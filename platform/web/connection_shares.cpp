/*
 * Counts held connections per network in hash maps split over shards, each under its own mutex. An
 * address always hashes to the same shard, so an operation needs just one lock. An entry lives
 * only while its count is above zero, so each successful TryTake needs one Give.
 */
#include "platform/web/connection_shares.hpp"

#include <cstring>

namespace quorrel::web {

std::size_t ConnectionShares::Hash::operator()(const IPAddress& address) const {
  std::uint64_t high = 0, low = 0;
  std::memcpy(&high, address.bytes.data(), 8);
  std::memcpy(&low, address.bytes.data() + 8, 8);
  // A multiply-and-shift mix: the low bits of either half alone may vary little.
  const std::uint64_t mixed = (high ^ (low * 0x9e3779b97f4a7c15ULL)) * 0xff51afd7ed558ccdULL;
  // Folds the high half into the low bits, since the shard index uses only the lowest six (modulo
  // 64).
  return static_cast<std::size_t>(mixed ^ (mixed >> 32));
}

ConnectionShares::Shard& ConnectionShares::shardOf(const IPAddress& network) const {
  return shards_[Hash{}(network) % kShards];
}

bool ConnectionShares::TryTake(const IPAddress& network) {
  Shard& shard = shardOf(network);
  std::lock_guard lock(shard.mutex);
  std::uint32_t& held = shard.held[network];
  if (held >= perAddress_) {
    // The lookup above inserts a zero entry for a new network; with a share of 0 it must go again,
    // or refused networks would pile up.
    if (held == 0) shard.held.erase(network);
    return false;
  }
  ++held;
  return true;
}

void ConnectionShares::Give(const IPAddress& network) {
  Shard& shard = shardOf(network);
  std::lock_guard lock(shard.mutex);
  const auto found = shard.held.find(network);
  // Without an entry there is nothing to return, and the unsigned count cannot wrap below zero.
  if (found == shard.held.end()) return;
  if (--found->second == 0) shard.held.erase(found);
}

std::uint32_t ConnectionShares::Held(const IPAddress& network) const {
  Shard& shard = shardOf(network);
  std::lock_guard lock(shard.mutex);
  const auto found = shard.held.find(network);
  return found == shard.held.end() ? 0 : found->second;
}

}  // namespace quorrel::web
