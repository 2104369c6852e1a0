/*
 * Keeps two optional sets of token buckets, one keyed by name and one by address; a null pointer
 * means that limit is off. A login asks RetryAfter first, which reports the longer of the two
 * waits, and calls RecordFailure once it has failed, which spends from both.
 */
#include "internal/delivery/http/handlers/login_limiter.hpp"

#include <algorithm>

namespace quorrel::handlers {

using Clock = ratelimit::TokenBuckets::Clock;

LoginLimiter::LoginLimiter(Options options) {
  if (options.failuresPerName > 0) {
    byName_ = std::make_unique<ratelimit::TokenBuckets>(options.failuresPerName, options.window);
  }
  if (options.failuresPerAddress > 0) {
    byAddress_ =
        std::make_unique<ratelimit::TokenBuckets>(options.failuresPerAddress, options.window);
  }
}

std::chrono::seconds LoginLimiter::RetryAfter(std::string_view name, std::string_view address) {
  const Clock::time_point now = Clock::now();
  Clock::duration wait = Clock::duration::zero();
  if (byName_) wait = std::max(wait, byName_->WaitFor(name, now));
  if (byAddress_) wait = std::max(wait, byAddress_->WaitFor(address, now));
  // Rounded up: a wait of 0.2 s must become 1, since 0 means the login may go on.
  return std::chrono::ceil<std::chrono::seconds>(wait);
}

void LoginLimiter::RecordFailure(std::string_view name, std::string_view address) {
  const Clock::time_point now = Clock::now();
  if (byName_) byName_->Spend(name, now);
  if (byAddress_) byAddress_->Spend(address, now);
}

}  // namespace quorrel::handlers
