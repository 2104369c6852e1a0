#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "internal/domain/repositories/login_attempt_repository.hpp"
#include "platform/base/awaitable.hpp"
#include "platform/base/call_context.hpp"
#include "platform/base/result.hpp"

namespace quorrel::auth {

// Failed logins counted per user name and per client address, in storage that every instance
// shares. An attempt is taken from both allowances before its password is checked, so that
// attempts sent at once cannot all pass the limit; an attempt that does not count (the password
// was right, or it could not be checked) is given back afterwards.
class LoginLimiter {
 public:
  struct Options {
    unsigned failuresPerName = 10;      // 0: no limit by name
    unsigned failuresPerAddress = 100;  // 0: no limit by address
    std::chrono::seconds window{60};    // an allowance comes back in full over this time
  };
  LoginLimiter(std::shared_ptr<repositories::LoginAttemptRepository> attempts, Options options);

  // Zero when the attempt was taken, otherwise the whole seconds to wait (at least 1).
  boost::asio::awaitable<base::Result<std::chrono::seconds>> Take(base::CallContext context,
                                                                  std::string name,
                                                                  std::string address) const;
  // Gives back an attempt Take took. It runs whatever became of the request (a client that went
  // away cancels nothing here); a failure leaves the attempt counted.
  boost::asio::awaitable<base::Result<void>> GiveBack(std::string name, std::string address) const;
  // Forgets the failures of a name (its account is gone; the name may be taken again).
  boost::asio::awaitable<base::Result<void>> ForgetName(base::CallContext context,
                                                        std::string name) const;

 private:
  std::vector<repositories::Allowance> allowances(std::string name, std::string address) const;

  std::shared_ptr<repositories::LoginAttemptRepository> attempts_;
  Options options_;
};

}  // namespace quorrel::auth
