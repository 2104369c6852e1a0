/*
 * Keeps a token count per key and works out refills from the time since the bucket was last
 * written, so no timer is needed. WaitFor only reads, while Spend creates the bucket, settles its
 * refill and takes a token. Both hold the mutex throughout, and ForgetFull relies on its caller
 * holding it.
 */
#include "platform/ratelimit/token_buckets.hpp"

#include <algorithm>
#include <cmath>

namespace quorrel::ratelimit {

// The floor of a nanosecond keeps the division finite for a period of zero.
TokenBuckets::TokenBuckets(std::uint32_t capacity, Clock::duration period, std::size_t maxKeys)
    : capacity_(capacity),
      perSecond_(capacity / std::max(std::chrono::duration<double>(period).count(), 1e-9)),
      maxKeys_(maxKeys) {}

double TokenBuckets::Refilled(const Bucket& bucket, Clock::time_point now) const {
  const double elapsed = std::chrono::duration<double>(now - bucket.at).count();
  // A `now` earlier than the bucket's time counts as no time passed, instead of taking tokens
  // away.
  return std::min(capacity_, bucket.tokens + std::max(elapsed, 0.0) * perSecond_);
}

TokenBuckets::Clock::duration TokenBuckets::WaitFor(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto found = buckets_.find(std::string(key));
  if (found == buckets_.end()) return Clock::duration::zero();
  const double tokens = Refilled(found->second, now);
  if (tokens >= 1) return Clock::duration::zero();
  const double seconds = (1 - tokens) / perSecond_;
  // At 5 tokens per 60 s an empty bucket waits 12 s. The extra tick makes up for the cast rounding
  // down.
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)) +
         Clock::duration(1);
}

void TokenBuckets::Spend(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto found = buckets_.find(std::string(key));
  if (found == buckets_.end()) {
    // At most one sweep a second, so that a stream of new keys cannot keep the lock busy.
    if (buckets_.size() >= maxKeys_ && now - lastSweep_ >= std::chrono::seconds(1)) {
      lastSweep_ = now;
      ForgetFull(now);
    }
    if (buckets_.size() >= maxKeys_) return;
    found = buckets_.emplace(std::string(key), Bucket{capacity_, now}).first;
  }
  Bucket& bucket = found->second;
  bucket.tokens = Refilled(bucket, now);
  bucket.at = now;
  if (bucket.tokens >= 1) bucket.tokens -= 1;
}

void TokenBuckets::ForgetFull(Clock::time_point now) {
  // Forgetting loses nothing, as Spend recreates a missing key with a full bucket.
  std::erase_if(buckets_,
                [&](const auto& entry) { return Refilled(entry.second, now) >= capacity_; });
}

std::size_t TokenBuckets::KeysForTesting() {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

}  // namespace quorrel::ratelimit
