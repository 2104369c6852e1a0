/*
 * Turns a login attempt into at most two counted keys, one for the name and one for the address,
 * and leaves the counting to the repository. Take and GiveBack build their lists through the same
 * helper and options, so what goes back matches what was taken when the caller passes the same
 * name and address. ForgetName drops the name's key and leaves the address count alone.
 */
#include "internal/usecase/auth/login_limiter.hpp"

namespace quorrel::auth {

using base::Result;

LoginLimiter::LoginLimiter(std::shared_ptr<repositories::LoginAttemptRepository> attempts,
                           Options options)
    : attempts_(std::move(attempts)), options_(options) {}

namespace {

std::string nameKey(std::string name) {
  // The prefix keeps the two kinds of key apart: a name "x" and an address "x" become "name x" and
  // "address x".
  return "name " + name;
}

}  // namespace

std::vector<repositories::Allowance> LoginLimiter::allowances(std::string name,
                                                              std::string address) const {
  std::vector<repositories::Allowance> out;
  // A limit of 0 leaves its entry out; with both at 0 the repository receives an empty list.
  if (options_.failuresPerName > 0)
    out.push_back({nameKey(std::move(name)), options_.failuresPerName});
  // The address comes last: many names share it.
  if (options_.failuresPerAddress > 0) {
    out.push_back({"address " + address, options_.failuresPerAddress});
  }
  return out;
}

boost::asio::awaitable<Result<std::chrono::seconds>> LoginLimiter::Take(base::CallContext context,
                                                                        std::string name,
                                                                        std::string address) const {
  auto wait = co_await attempts_->Take(context, allowances(std::move(name), std::move(address)),
                                       options_.window);
  if (!wait) co_return wait.error();
  if (wait->count() <= 0) co_return std::chrono::seconds::zero();
  // Rounded up, because zero tells the caller the attempt was taken: 400 ms left must come out as
  // 1 second, and 1.2 seconds as 2.
  co_return std::chrono::ceil<std::chrono::seconds>(*wait);
}

boost::asio::awaitable<Result<void>> LoginLimiter::GiveBack(std::string name,
                                                            std::string address) const {
  co_return co_await attempts_->GiveBack(
      base::CallContext(), allowances(std::move(name), std::move(address)), options_.window);
}

boost::asio::awaitable<Result<void>> LoginLimiter::ForgetName(base::CallContext context,
                                                              std::string name) const {
  co_return co_await attempts_->Forget(context, nameKey(std::move(name)));
}

}  // namespace quorrel::auth
