#pragma once

#include "platform/base/awaitable.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/base/call_context.hpp"
#include "platform/base/result.hpp"

namespace quorrel::gate {

// At most `holders` holders per key at once, across the process; the others wait, in the order
// they came, until a holder leaves. Keys are anything the caller names: the rows a statement
// locks, the user a request is for. Any thread may enter; a waiter resumes on its own executor.
class KeyedGate {
 public:
  explicit KeyedGate(std::size_t holders = 1) : holders_(holders == 0 ? 1 : holders) {}
  KeyedGate(const KeyedGate&) = delete;
  KeyedGate& operator=(const KeyedGate&) = delete;

  // Held while the work runs; leaving lets the next waiter of the key in.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept;
    Pass& operator=(Pass&& other) noexcept;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

   private:
    friend class KeyedGate;
    Pass(KeyedGate* gate, std::string key) : gate_(gate), key_(std::move(key)) {}
    KeyedGate* gate_ = nullptr;
    std::string key_;
  };

  // Waits until `key` has room, then holds a place. Fails with `cancelled` when `context` is
  // cancelled first, with `timedOut` when `deadline` passes first.
  boost::asio::awaitable<base::Result<Pass>> Enter(const base::CallContext& context,
                                                   std::string key,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   const base::Error& cancelled,
                                                   const base::Error& timedOut);

  // Waiting for `key` (not counting its holders).
  std::size_t Waiting(const std::string& key);

 private:
  struct Waiter;
  struct Line {
    std::size_t holding = 0;
    std::deque<std::shared_ptr<Waiter>> waiting;
  };
  void Leave(const std::string& key);
  void Wake(Waiter& waiter);

  const std::size_t holders_;
  std::mutex mutex_;
  // A key is present while someone holds it.
  std::unordered_map<std::string, Line> lines_;
};

}  // namespace quorrel::gate
