/*
 * Bounds one user's large lists: Note records whether the latest list was large, and Take reads
 * that flag to let the next one through or send it to the gate.
 */
#include "internal/infrastructure/throttle/list_turns.hpp"

#include <chrono>
#include <string>

namespace quorrel::throttle {

UserListTurns::UserListTurns(std::size_t listsPerUser)
    : turns_(listsPerUser), largeLists_(std::make_unique<std::atomic<bool>[]>(kSlots)) {}

std::atomic<bool>& UserListTurns::slot(std::int64_t userID) const {
  // The unsigned cast keeps a negative id in range: -1 lands in slot 4095. Ids 5 and 4101 share
  // slot 5.
  return largeLists_[static_cast<std::uint64_t>(userID) % kSlots];
}

void UserListTurns::Note(std::int64_t userID, std::size_t rows) {
  // 500 rows set the flag, 499 clear it. Relaxed order is enough, as the flag guards no other
  // data.
  slot(userID).store(rows >= kLargeListRows, std::memory_order_relaxed);
}

boost::asio::awaitable<base::Result<gate::KeyedGate::Pass>> UserListTurns::Take(
    const base::CallContext& context, std::int64_t userID) {
  // Flags start false, so lists pass freely until a Note marks the slot large.
  if (!slot(userID).load(std::memory_order_relaxed)) co_return gate::KeyedGate::Pass();
  // The gate is keyed by the full id, not the slot, so users sharing a slot do not share turns. No
  // deadline is set here.
  co_return co_await turns_.Enter(context, std::to_string(userID),
                                  std::chrono::steady_clock::time_point::max(),
                                  base::Error::New("the list was canceled: request canceled"),
                                  base::Error::New("the list waited too long for its turn"));
}

std::shared_ptr<counter::ListTurns> NewListTurns(std::size_t listsPerUser) {
  // The null pointer means no bound, so callers must test for it before calling Take.
  if (listsPerUser == 0) return nullptr;
  return std::make_shared<UserListTurns>(listsPerUser);
}

}  // namespace quorrel::throttle
