#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorrel::ratelimit {

// A token bucket per key, safe to share between threads (one lock; meant for rare events such
// as failed logins, not for every request). Each key may spend `capacity` tokens, which come
// back continuously at `capacity` per `period`. A key whose bucket is full again is forgotten;
// at most `maxKeys` are remembered, and a new key beyond that is not tracked (never refused).
class TokenBuckets {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBuckets(std::uint32_t capacity, Clock::duration period, std::size_t maxKeys = 100'000);

  // Zero when the key has a token to spend, otherwise how long until it has one.
  Clock::duration WaitFor(std::string_view key, Clock::time_point now);
  // Spends one of the key's tokens; with none left nothing changes.
  void Spend(std::string_view key, Clock::time_point now);

  std::size_t KeysForTesting();

 private:
  struct Bucket {
    double tokens;
    Clock::time_point at;
  };
  double Refilled(const Bucket& bucket, Clock::time_point now) const;
  void ForgetFull(Clock::time_point now);

  const double capacity_;
  const double perSecond_;
  const std::size_t maxKeys_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  Clock::time_point lastSweep_{};
};

}  // namespace quorrel::ratelimit
