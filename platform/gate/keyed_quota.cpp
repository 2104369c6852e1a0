#include "platform/gate/keyed_quota.hpp"

#include <utility>

namespace quorrel::gate {

KeyedQuota::Pass::Pass(Pass&& other) noexcept
    : quota_(std::exchange(other.quota_, nullptr)), key_(std::move(other.key_)) {}

KeyedQuota::Pass& KeyedQuota::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    Release();
    quota_ = std::exchange(other.quota_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

KeyedQuota::Pass::~Pass() {
  Release();
}

void KeyedQuota::Pass::Release() {
  if (quota_ != nullptr) std::exchange(quota_, nullptr)->Leave(key_);
}

std::optional<KeyedQuota::Pass> KeyedQuota::TryEnter(std::string_view key) {
  std::string name(key);
  std::lock_guard lock(mutex_);
  std::size_t& held = held_[name];
  if (held >= limit_) return std::nullopt;
  ++held;
  return Pass(this, std::move(name));
}

std::size_t KeyedQuota::Holding(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = held_.find(std::string(key));
  return found == held_.end() ? 0 : found->second;
}

void KeyedQuota::Leave(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = held_.find(key);
  if (found != held_.end() && --found->second == 0) held_.erase(found);
}

}  // namespace quorrel::gate
