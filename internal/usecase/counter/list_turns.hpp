#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/awaitable.hpp"
#include "platform/base/call_context.hpp"
#include "platform/base/result.hpp"
#include "platform/gate/keyed_gate.hpp"

namespace quorrel::counter {

// How the lists that grow with a user's data (the counters list and a counter's entries) take
// turns, so that one user's many large lists take a bounded share of the database and the CPU.
// Any thread may call.
class ListTurns {
 public:
  virtual ~ListTurns() = default;

  // Waits for the user's turn when the user's lists are large and enough of them already run;
  // an empty pass when the user's lists are small. Fails when `context` is cancelled first.
  virtual boost::asio::awaitable<base::Result<gate::KeyedGate::Pass>> Take(
      const base::CallContext& context, std::int64_t userID) = 0;
  // Remembers how many rows the user's last list had, which decides whether the next one is
  // large.
  virtual void Note(std::int64_t userID, std::size_t rows) = 0;
};

}  // namespace quorrel::counter
