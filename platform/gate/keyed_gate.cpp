#include "platform/gate/keyed_gate.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/base/wakeup.hpp"

namespace quorrel::gate {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Guarded by the gate's mutex. Woken once: by its turn (granted), its deadline or its
// cancellation, whichever comes first.
struct Waiter {
  base::Wakeup wakeup;
  bool woken = false;
  bool granted = false;
  bool cancelled = false;

  void Wake() {
    if (woken) return;
    woken = true;
    wakeup.Fire();
  }
};

}  // namespace

// The gate's places and, per key with waiters, their line in the order they came.
struct KeyedGate::Lines final : detail::Places {
  using detail::Places::Places;

  // Waiters that gave up are still in the line until they run again; they are passed over.
  bool handOverLocked(const std::string& key) override {
    auto line = waiting.find(key);
    if (line == waiting.end()) return false;
    bool granted = false;
    while (!granted && !line->second.empty()) {
      std::shared_ptr<Waiter> next = std::move(line->second.front());
      line->second.pop_front();
      if (next->woken) continue;
      next->granted = true;  // takes over the place being left
      next->Wake();
      granted = true;
    }
    if (line->second.empty()) waiting.erase(line);
    return granted;
  }

  // Takes `waiter` out of the line of `key`, when it is still there.
  void RemoveLocked(const std::string& key, const std::shared_ptr<Waiter>& waiter) {
    auto line = waiting.find(key);
    if (line == waiting.end()) return;
    std::erase(line->second, waiter);
    if (line->second.empty()) waiting.erase(line);
  }

  std::unordered_map<std::string, std::deque<std::shared_ptr<Waiter>>> waiting;
};

KeyedGate::KeyedGate(std::size_t holders) : lines_(std::make_shared<Lines>(holders)) {}

std::size_t KeyedGate::Waiting(const std::string& key) {
  std::lock_guard lock(lines_->Mutex());
  auto line = lines_->waiting.find(key);
  if (line == lines_->waiting.end()) return 0;
  std::size_t waiting = 0;
  for (const auto& waiter : line->second)
    waiting += waiter->woken ? 0 : 1;
  return waiting;
}

asio::awaitable<base::Result<KeyedGate::Pass>> KeyedGate::Enter(const base::CallContext& context,
                                                                std::string key,
                                                                Clock::time_point deadline,
                                                                const base::Error& cancelled,
                                                                const base::Error& timedOut) {
  if (context.Cancelled()) co_return cancelled;
  // The frame keeps its own reference: the gate may go while this waits.
  const std::shared_ptr<Lines> lines = lines_;
  auto waiter = std::make_shared<Waiter>();
  bool room = false;
  {
    std::lock_guard lock(lines->Mutex());
    room = lines->TryTakeLocked(key);
    if (!room) lines->waiting[key].push_back(waiter);
  }
  if (room) co_return Pass(lines, std::move(key));

  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  if (deadline != Clock::time_point::max()) {
    timer.expires_at(deadline);
    // Owned state only: the handler may run after this frame and the gate are gone.
    timer.async_wait([lines, waiter](boost::system::error_code ec) {
      if (ec) return;
      std::lock_guard lock(lines->Mutex());
      waiter->Wake();
    });
  }
  {
    // Runs on this thread, at once when the context is already cancelled.
    auto registration = context.OnCancel([lines, waiter] {
      std::lock_guard lock(lines->Mutex());
      if (!waiter->woken) waiter->cancelled = true;
      waiter->Wake();
    });
    // A plain pointer (the frame keeps the waiter alive while it is suspended): with GCC 12 a
    // shared_ptr captured by the initiation was released once too often (seen under ASan).
    Waiter* const suspended = waiter.get();
    Lines* const guarded = lines.get();
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [guarded, suspended](auto handler) {
          std::lock_guard lock(guarded->Mutex());
          suspended->wakeup.Set(std::move(handler));
          // Granted, cancelled or expired before the coroutine was suspended.
          if (suspended->woken) suspended->wakeup.Fire();
        },
        asio::use_awaitable);
  }
  timer.cancel();
  bool granted = false, gaveUpByCancel = false;
  {
    std::lock_guard lock(lines->Mutex());
    granted = waiter->granted;
    gaveUpByCancel = waiter->cancelled;
    if (!granted) lines->RemoveLocked(key, waiter);
  }
  if (granted) co_return Pass(lines, std::move(key));
  co_return gaveUpByCancel ? cancelled : timedOut;
}

}  // namespace quorrel::gate
