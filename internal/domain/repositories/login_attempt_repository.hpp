#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/awaitable.hpp"
#include "platform/base/call_context.hpp"
#include "platform/base/result.hpp"

namespace quorrel::repositories {

// One key's allowance of login attempts: `capacity` attempts, which come back continuously over
// the window (capacity per window).
struct Allowance {
  std::string key;
  std::uint32_t capacity = 0;
};

// The allowances of login attempts, shared by every instance of the service. Failures are the
// database's errors, unchanged.
class LoginAttemptRepository {
 public:
  virtual ~LoginAttemptRepository() = default;

  // Takes one attempt from every allowance or, when one of them has none left, from none: zero
  // when taken, otherwise how long until every allowance has an attempt again. The key most
  // shared between callers (a client address beside a user name) comes last.
  virtual boost::asio::awaitable<base::Result<std::chrono::milliseconds>> Take(
      base::CallContext context, std::vector<Allowance> allowances,
      std::chrono::seconds window) = 0;
  // Gives back the attempt a Take spent (the attempt turned out not to count).
  virtual boost::asio::awaitable<base::Result<void>> GiveBack(base::CallContext context,
                                                              std::vector<Allowance> allowances,
                                                              std::chrono::seconds window) = 0;
  // Forgets a key's spent attempts.
  virtual boost::asio::awaitable<base::Result<void>> Forget(base::CallContext context,
                                                            std::string key) = 0;
};

}  // namespace quorrel::repositories
