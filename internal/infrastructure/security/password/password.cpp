#include "internal/infrastructure/security/password/password.hpp"

#include "platform/workpool/run_on.hpp"

namespace quorrel::security {

PasswordServiceImpl::PasswordServiceImpl(std::shared_ptr<workpool::WorkPool> pool, int cost)
    : pool_(std::move(pool)), cost_(cost) {}

namespace {

// A well-formed hash of the service's cost that no password has: checking against it costs what
// a real check costs.
std::string decoyHash(int cost) {
  std::string hash = "$2a$";
  // Two digits, so 14 gives "14"; a cost outside 4..31 would be refused by BcryptCheck before any
  // hashing.
  hash += static_cast<char>('0' + cost / 10);
  hash += static_cast<char>('0' + cost % 10);
  hash += '$';
  // 22 salt and 31 digest characters; '.' belongs to bcrypt's alphabet, so the 60 characters parse
  // and the full computation runs.
  hash.append(22 + 31, '.');
  return hash;
}

}  // namespace

boost::asio::awaitable<bool> PasswordServiceImpl::CheckPasswordHash(std::string password,
                                                                    std::string hash,
                                                                    std::string queue) const {
  const bool decoy = hash.empty();
  if (decoy) hash = decoyHash(cost_);
  auto check = [password = std::move(password), hash = std::move(hash), decoy] {
    // The check stands first: with !decoy in front, && would skip the hashing for an empty hash.
    return BcryptCheck(password, hash) && !decoy;
  };
  co_return co_await workpool::RunOn(*pool_, queue, std::move(check));
}

boost::asio::awaitable<base::Result<std::string>> PasswordServiceImpl::HashPassword(
    std::string password, std::string queue) const {
  auto hash = [password = std::move(password), cost = cost_] { return BcryptHash(password, cost); };
  co_return co_await workpool::RunOn(*pool_, queue, std::move(hash));
}

}  // namespace quorrel::security
