#pragma once

// Internal to platform/pg: statements that would wait for the same row locks, taken one at a time.

#include "platform/base/awaitable.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/base/call_context.hpp"
#include "platform/base/result.hpp"

namespace quorrel::pg::detail {

// Statements given the same key (the rows they lock, say "counter 7") run one at a time in the
// process, whichever I/O thread they come from: the others wait here, in the order they came,
// holding no connection. On the server each of them would hold a connection while it waits for
// the lock, and hold up whatever that connection carries behind it. Any thread may enter.
class RowGate {
 public:
  RowGate() = default;
  RowGate(const RowGate&) = delete;
  RowGate& operator=(const RowGate&) = delete;

  // Held while the statement runs; leaving lets the next waiter of the key in.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept;
    Pass& operator=(Pass&& other) noexcept;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

   private:
    friend class RowGate;
    Pass(RowGate* gate, std::string key) : gate_(gate), key_(std::move(key)) {}
    RowGate* gate_ = nullptr;
    std::string key_;
  };

  // Waits until no statement holds `key`, then holds it. Fails when `context` is cancelled or
  // `deadline` passes first (with `timedOut`).
  boost::asio::awaitable<base::Result<Pass>> Enter(const base::CallContext& context,
                                                   std::string key,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   const base::Error& timedOut);

  // Statements waiting for `key` (not counting the one holding it).
  std::size_t Waiting(const std::string& key);

 private:
  struct Waiter;
  using Line = std::deque<std::shared_ptr<Waiter>>;
  void Leave(const std::string& key);
  void Wake(Waiter& waiter);

  std::mutex mutex_;
  // A key is present while a statement holds it; its line is the statements waiting for it.
  std::unordered_map<std::string, Line> held_;
};

}  // namespace quorrel::pg::detail
