/*
 * Takes a place under the shared lock, without waiting, and wraps it in a Pass that returns it.
 */
#include "platform/gate/keyed_quota.hpp"

#include <mutex>
#include <string>

namespace quorrel::gate {

std::optional<KeyedQuota::Pass> KeyedQuota::TryEnter(std::string_view key) {
  std::string name(key);
  std::lock_guard lock(places_->Mutex());
  if (!places_->TryTakeLocked(name)) return std::nullopt;
  return Pass(places_, std::move(name));
}

}  // namespace quorrel::gate
