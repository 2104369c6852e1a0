#include "platform/gate/keyed_gate.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/base/wakeup.hpp"

namespace quorrel::gate {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Guarded by the gate's mutex. Woken once: by its turn (granted), its deadline or its
// cancellation, whichever comes first.
struct KeyedGate::Waiter {
  base::Wakeup wakeup;
  bool woken = false;
  bool granted = false;
  bool cancelled = false;
};

KeyedGate::Pass::Pass(Pass&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), key_(std::move(other.key_)) {}

KeyedGate::Pass& KeyedGate::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    if (gate_) gate_->Leave(key_);
    gate_ = std::exchange(other.gate_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

KeyedGate::Pass::~Pass() {
  if (gate_) gate_->Leave(key_);
}

void KeyedGate::Wake(Waiter& waiter) {
  if (waiter.woken) return;
  waiter.woken = true;
  waiter.wakeup.Fire();
}

void KeyedGate::Leave(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto line = lines_.find(key);
  if (line == lines_.end()) return;
  // Waiters that gave up are still in the line until they run again; they are passed over.
  auto& waiting = line->second.waiting;
  while (!waiting.empty()) {
    std::shared_ptr<Waiter> next = std::move(waiting.front());
    waiting.pop_front();
    if (next->woken) continue;
    next->granted = true;  // takes over the place being left
    Wake(*next);
    return;
  }
  if (--line->second.holding == 0) lines_.erase(line);
}

std::size_t KeyedGate::Waiting(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto line = lines_.find(key);
  if (line == lines_.end()) return 0;
  std::size_t waiting = 0;
  for (const auto& waiter : line->second.waiting)
    waiting += waiter->woken ? 0 : 1;
  return waiting;
}

asio::awaitable<base::Result<KeyedGate::Pass>> KeyedGate::Enter(const base::CallContext& context,
                                                                std::string key,
                                                                Clock::time_point deadline,
                                                                const base::Error& cancelled,
                                                                const base::Error& timedOut) {
  if (context.Cancelled()) co_return cancelled;
  auto waiter = std::make_shared<Waiter>();
  bool room = false;
  {
    std::lock_guard lock(mutex_);
    Line& line = lines_[key];
    room = line.holding < holders_;
    if (room) {
      ++line.holding;
    } else {
      line.waiting.push_back(waiter);
    }
  }
  if (room) co_return Pass(this, std::move(key));

  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  if (deadline != Clock::time_point::max()) {
    timer.expires_at(deadline);
    timer.async_wait([this, waiter](boost::system::error_code ec) {
      if (ec) return;
      std::lock_guard lock(mutex_);
      Wake(*waiter);
    });
  }
  {
    // Runs on this thread, at once when the context is already cancelled.
    auto registration = context.OnCancel([this, waiter] {
      std::lock_guard lock(mutex_);
      if (!waiter->woken) waiter->cancelled = true;
      Wake(*waiter);
    });
    // A plain pointer (the frame keeps the waiter alive while it is suspended): with GCC 12 a
    // shared_ptr captured by the initiation was released once too often (seen under ASan).
    Waiter* const suspended = waiter.get();
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this, suspended](auto handler) {
          std::lock_guard lock(mutex_);
          suspended->wakeup.Set(std::move(handler));
          // Granted, cancelled or expired before the coroutine was suspended.
          if (suspended->woken) suspended->wakeup.Fire();
        },
        asio::use_awaitable);
  }
  timer.cancel();
  bool granted = false, gaveUpByCancel = false;
  {
    std::lock_guard lock(mutex_);
    granted = waiter->granted;
    gaveUpByCancel = waiter->cancelled;
    if (auto line = lines_.find(key); !granted && line != lines_.end()) {
      std::erase(line->second.waiting, waiter);
    }
  }
  if (granted) co_return Pass(this, std::move(key));
  co_return gaveUpByCancel ? cancelled : timedOut;
}

}  // namespace quorrel::gate
