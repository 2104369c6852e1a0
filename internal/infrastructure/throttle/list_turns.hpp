#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "internal/usecase/counter/list_turns.hpp"
#include "platform/gate/keyed_gate.hpp"

namespace quorrel::throttle {

// At most `listsPerUser` large lists of one user run at once, across the process; the user's
// further ones wait in turn. A user's lists count as large while the last one had
// kLargeListRows rows or more; small lists never wait, however many run at once.
class UserListTurns final : public counter::ListTurns {
 public:
  static constexpr std::size_t kLargeListRows = 500;

  explicit UserListTurns(std::size_t listsPerUser);

  boost::asio::awaitable<base::Result<gate::KeyedGate::Pass>> Take(const base::CallContext& context,
                                                                   std::int64_t userID) override;
  void Note(std::int64_t userID, std::size_t rows) override;

 private:
  // Whether each user's last list was large, in a slot chosen by the user id: bounded memory,
  // and users sharing a slot only make a small list take a turn now and then.
  static constexpr std::size_t kSlots = 4096;
  std::atomic<bool>& slot(std::int64_t userID) const;

  gate::KeyedGate turns_;
  std::unique_ptr<std::atomic<bool>[]> largeLists_;
};

// The turns for `listsPerUser` large lists per user at once; none (no bound) for 0.
std::shared_ptr<counter::ListTurns> NewListTurns(std::size_t listsPerUser);

}  // namespace quorrel::throttle
