/*
 * Moves bcrypt work off the calling coroutine: each method packs its arguments into a job, hands
 * it to the shared pool under the caller's queue name and awaits the result.
 */
#include "internal/infrastructure/security/password/password.hpp"

#include "platform/workpool/run_on.hpp"

namespace quorrel::security {

PasswordServiceImpl::PasswordServiceImpl(std::shared_ptr<workpool::WorkPool> pool, int cost)
    : pool_(std::move(pool)), cost_(cost) {}

boost::asio::awaitable<bool> PasswordServiceImpl::CheckPasswordHash(std::string password,
                                                                    std::string hash,
                                                                    std::string queue) const {
  // The job owns both strings because BcryptCheck takes only views, which must stay valid while
  // the pool runs it.
  auto check = [password = std::move(password), hash = std::move(hash)] {
    return BcryptCheck(password, hash);
  };
  co_return co_await workpool::RunOn(*pool_, queue, std::move(check));
}

boost::asio::awaitable<base::Result<std::string>> PasswordServiceImpl::HashPassword(
    std::string password, std::string queue) const {
  auto hash = [password = std::move(password), cost = cost_] { return BcryptHash(password, cost); };
  co_return co_await workpool::RunOn(*pool_, queue, std::move(hash));
}

}  // namespace quorrel::security
