#pragma once

#include <memory>
#include <string>

#include "internal/infrastructure/security/password/bcrypt.hpp"
#include "platform/base/awaitable.hpp"
#include "platform/base/result.hpp"
#include "platform/workpool/workpool.hpp"

namespace quorrel::security {

// Hashing and checking of account passwords. Both operations take about a second of CPU, so
// they are awaited: the work runs elsewhere and the calling coroutine's thread stays free. The
// work waits in `queue` (one per client): queues take turns, so that many waiting jobs of one
// client do not hold up another client's.
class PasswordService {
 public:
  virtual ~PasswordService() = default;

  // True when `password` matches the stored `hash`; false for a mismatch and for any hash text
  // that cannot be parsed. Never an error. An empty `hash` stands for an account that does not
  // exist: the answer is false, after the same work as a real check.
  virtual boost::asio::awaitable<bool> CheckPasswordHash(std::string password, std::string hash,
                                                         std::string queue = {}) const = 0;

  // A fresh 60-character "$2a$14$" hash of `password`, or an error (longer than 72 bytes, a NUL
  // byte in it, or no random bytes to be had).
  virtual boost::asio::awaitable<base::Result<std::string>> HashPassword(
      std::string password, std::string queue = {}) const = 0;
};

// bcrypt on a worker pool shared with nothing on the request path. The cost is fixed at 14 for
// the service; tests pass a lower one.
class PasswordServiceImpl final : public PasswordService {
 public:
  explicit PasswordServiceImpl(std::shared_ptr<workpool::WorkPool> pool,
                               int cost = kBcryptDefaultCost);

  boost::asio::awaitable<bool> CheckPasswordHash(std::string password, std::string hash,
                                                 std::string queue = {}) const override;
  boost::asio::awaitable<base::Result<std::string>> HashPassword(
      std::string password, std::string queue = {}) const override;

 private:
  std::shared_ptr<workpool::WorkPool> pool_;
  int cost_;
};

}  // namespace quorrel::security
