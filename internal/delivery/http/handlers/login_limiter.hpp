#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/ratelimit/token_buckets.hpp"

namespace quorrel::handlers {

// Failed logins counted per user name and per client address. Either allowance running out
// refuses further attempts with that name, or from that address, until it has come back in
// part; successful logins cost nothing.
class LoginLimiter {
 public:
  struct Options {
    unsigned failuresPerName = 10;      // 0: no limit by name
    unsigned failuresPerAddress = 100;  // 0: no limit by address
    std::chrono::seconds window{60};    // an allowance comes back in full over this time
  };
  explicit LoginLimiter(Options options);

  // Zero when a login may go on, otherwise the whole seconds to wait.
  std::chrono::seconds RetryAfter(std::string_view name, std::string_view address);
  void RecordFailure(std::string_view name, std::string_view address);

 private:
  std::unique_ptr<ratelimit::TokenBuckets> byName_, byAddress_;
};

}  // namespace quorrel::handlers
