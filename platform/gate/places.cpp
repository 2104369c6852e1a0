/*
 * Counts holders per key under one mutex; releasing a Place either passes its count on or lowers
 * it.
 */
#include "platform/gate/places.hpp"

#include <utility>

namespace quorrel::gate {

namespace detail {

bool Places::TryTakeLocked(const std::string& key) {
  // A new key starts at 0 and the limit is at least 1, so a refusal never leaves an empty entry.
  std::size_t& held = held_[key];
  if (held >= limit_) return false;
  ++held;
  return true;
}

std::size_t Places::Holding(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = held_.find(std::string(key));
  return found == held_.end() ? 0 : found->second;
}

void Places::Leave(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto held = held_.find(key);
  if (held == held_.end()) return;
  if (handOverLocked(key)) return;  // the next holder takes the place over
  if (--held->second == 0) held_.erase(held);
}

}  // namespace detail

Place& Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    Release();
    places_ = std::move(other.places_);
    key_ = std::move(other.key_);
  }
  return *this;
}

void Place::Release() {
  // Moving the pointer out first makes a second call do nothing.
  if (auto places = std::move(places_)) places->Leave(key_);
}

}  // namespace quorrel::gate
