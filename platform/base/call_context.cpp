/*
 * Delivers a one-time cancel signal from a CancelSource to its contexts through one shared
 * CancelState. OnCancel stores a callback under a fresh id, and the Registration it returns uses
 * that id to remove it again. Cancel sets the flag before it runs the stored callbacks, so a
 * callback already sees Cancelled() as true.
 */
#include "platform/base/call_context.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace quorrel::base {

struct CancelState {
  std::atomic<bool> cancelled{false};
  std::uint64_t nextId = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
};

bool CallContext::Cancelled() const {
  return state_ && state_->cancelled.load(std::memory_order_acquire);
}

CallContext::Registration CallContext::OnCancel(std::function<void()> callback) const {
  Registration registration;
  if (!state_) return registration;
  // Once cancelled, the list is not run again, so the callback runs here, before OnCancel returns,
  // and the registration stays empty.
  if (Cancelled()) {
    callback();
    return registration;
  }
  registration.state_ = state_;
  registration.id_ = state_->nextId++;
  state_->callbacks.emplace_back(registration.id_, std::move(callback));
  return registration;
}

CallContext::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CallContext::Registration& CallContext::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // The old registration moves into a local whose destructor unregisters its callback;
    // overwriting the fields directly would leave that callback in the list.
    Registration dropped(std::move(*this));
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CallContext::Registration::~Registration() {
  if (!state_) return;
  auto& callbacks = state_->callbacks;
  auto it = std::find_if(callbacks.begin(), callbacks.end(),
                         [this](const auto& entry) { return entry.first == id_; });
  if (it != callbacks.end()) callbacks.erase(it);
}

CancelSource::CancelSource() : state_(std::make_shared<CancelState>()) {}

void CancelSource::Cancel() {
  if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
  // A callback may drop registrations, so run from a detached list.
  auto callbacks = std::move(state_->callbacks);
  state_->callbacks.clear();
  for (auto& [id, callback] : callbacks)
    callback();
}

}  // namespace quorrel::base
