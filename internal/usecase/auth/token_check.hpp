#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "internal/domain/repositories/user_repository.hpp"
#include "platform/base/awaitable.hpp"
#include "platform/base/call_context.hpp"

namespace quorrel::auth {

// Whether a correctly signed, unexpired token still speaks for its user: the user exists and
// has not refused tokens issued before a moment (a password change) later than the token's.
class TokenCheck {
 public:
  virtual ~TokenCheck() = default;
  // The answer when it is known without waiting for storage, otherwise nothing (then ask
  // Accepts). `issuedAt` is the token's "iat" in Unix seconds (0 when it has none).
  virtual std::optional<bool> AcceptsKnown(std::int64_t userID, std::int64_t issuedAt) const = 0;
  virtual boost::asio::awaitable<bool> Accepts(base::CallContext context, std::int64_t userID,
                                               std::int64_t issuedAt) const = 0;
};

// Reads the user's TokensValidFrom from storage and keeps it for at most `maxAge` in the
// calling thread (each I/O thread has its own memory, so no request waits for another thread's
// lock), so that a user's requests cost one read per thread and period, and a change made
// through any instance is seen everywhere within `maxAge` and one read. When storage cannot
// answer, the token is accepted and nothing is kept: the request then meets the same storage.
class CachedTokenCheck final : public TokenCheck {
 public:
  explicit CachedTokenCheck(std::shared_ptr<repositories::UserRepository> userRepo,
                            std::chrono::milliseconds maxAge = std::chrono::seconds(4));

  std::optional<bool> AcceptsKnown(std::int64_t userID, std::int64_t issuedAt) const override;
  boost::asio::awaitable<bool> Accepts(base::CallContext context, std::int64_t userID,
                                       std::int64_t issuedAt) const override;

 private:
  std::shared_ptr<repositories::UserRepository> userRepo_;
  std::chrono::milliseconds maxAge_;
  std::uint64_t instance_;  // tells this check's kept values from another's in a thread
};

}  // namespace quorrel::auth
