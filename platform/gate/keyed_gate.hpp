#pragma once

#include "platform/base/awaitable.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/base/call_context.hpp"
#include "platform/base/result.hpp"
#include "platform/gate/places.hpp"

namespace quorrel::gate {

// At most `holders` holders per key at once, across the process; the others wait, in the order
// they came, until a holder leaves. Keys are anything the caller names: the rows a statement
// locks, the user a request is for. Any thread may enter; a waiter resumes on its own executor.
class KeyedGate {
 public:
  explicit KeyedGate(std::size_t holders = 1);
  KeyedGate(const KeyedGate&) = delete;
  KeyedGate& operator=(const KeyedGate&) = delete;

  // Held while the work runs; leaving lets the next waiter of the key in. It may outlive the
  // gate.
  using Pass = Place;

  // Waits until `key` has room, then holds a place. Fails with `cancelled` when `context` is
  // cancelled first, with `timedOut` when `deadline` passes first. A wait still running when
  // the gate goes ends at its deadline or cancellation like any other.
  boost::asio::awaitable<base::Result<Pass>> Enter(const base::CallContext& context,
                                                   std::string key,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   const base::Error& cancelled,
                                                   const base::Error& timedOut);

  // Waiting for `key` (not counting its holders).
  std::size_t Waiting(const std::string& key);

 private:
  struct Lines;
  std::shared_ptr<Lines> lines_;
};

}  // namespace quorrel::gate
