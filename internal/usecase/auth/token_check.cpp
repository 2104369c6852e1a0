#include "internal/usecase/auth/token_check.hpp"

#include <unordered_map>

#include "internal/domain/entities/errors.hpp"

namespace quorrel::auth {

namespace {

using Clock = std::chrono::steady_clock;

// Users kept per thread before expired values are swept out (and, if that frees nothing, all
// are dropped: they are only copies).
constexpr std::size_t kMaxKept = 65536;

struct Kept {
  std::int64_t validFrom = 0;
  bool gone = false;  // no such user
  Clock::time_point readAt;
};

using KeptUsers = std::unordered_map<std::int64_t, Kept>;

KeptUsers& keptIn(std::uint64_t instance) {
  thread_local std::uint64_t lastInstance = 0;
  thread_local KeptUsers* last = nullptr;
  if (last != nullptr && lastInstance == instance) return *last;
  thread_local std::unordered_map<std::uint64_t, KeptUsers> perInstance;
  last = &perInstance[instance];
  lastInstance = instance;
  return *last;
}

bool accepts(const Kept& kept, std::int64_t issuedAt) {
  return !kept.gone && issuedAt >= kept.validFrom;
}

std::uint64_t nextInstance() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace

CachedTokenCheck::CachedTokenCheck(std::shared_ptr<repositories::UserRepository> userRepo,
                                   std::chrono::milliseconds maxAge)
    : userRepo_(std::move(userRepo)), maxAge_(maxAge), instance_(nextInstance()) {}

std::optional<bool> CachedTokenCheck::AcceptsKnown(std::int64_t userID,
                                                   std::int64_t issuedAt) const {
  KeptUsers& kept = keptIn(instance_);
  auto found = kept.find(userID);
  if (found == kept.end() || Clock::now() - found->second.readAt >= maxAge_) return std::nullopt;
  return accepts(found->second, issuedAt);
}

boost::asio::awaitable<bool> CachedTokenCheck::Accepts(base::CallContext context,
                                                       std::int64_t userID,
                                                       std::int64_t issuedAt) const {
  if (auto known = AcceptsKnown(userID, issuedAt)) co_return *known;
  const Clock::time_point now = Clock::now();
  // The time before the read: what it returns is at least that fresh.
  auto validFrom = co_await userRepo_->FindTokensValidFrom(context, userID);
  Kept fresh;
  fresh.readAt = now;
  if (validFrom) {
    fresh.validFrom = *validFrom;
  } else if (validFrom.error() == entities::ErrUserNotFound) {
    fresh.gone = true;
  } else {
    co_return true;
  }
  // Looked up again: the map may have changed while the read was awaited.
  KeptUsers& kept = keptIn(instance_);
  if (kept.size() >= kMaxKept) {
    std::erase_if(kept, [&](const auto& entry) { return now - entry.second.readAt >= maxAge_; });
    if (kept.size() >= kMaxKept) kept.clear();
  }
  kept[userID] = fresh;
  co_return accepts(fresh, issuedAt);
}

}  // namespace quorrel::auth
