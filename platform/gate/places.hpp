#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorrel::gate {

namespace detail {

// The places held per key, under one lock, of one KeyedGate or KeyedQuota: at most `limit` per
// key, and a key takes memory only while it is held (or, for a gate, waited for). Kept in a
// shared_ptr: a place held, or a gate's timer or waiter, keeps it alive, so none of them ever
// refers to a gate or quota that is gone.
class Places {
 public:
  explicit Places(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}
  virtual ~Places() = default;
  Places(const Places&) = delete;
  Places& operator=(const Places&) = delete;

  // Takes a place of `key` when it has room; the caller holds Mutex().
  bool TryTakeLocked(const std::string& key);
  // How many places of `key` are held.
  std::size_t Holding(std::string_view key);
  // Gives back a place of `key`: to whoever the owner hands it to, or to the free ones.
  void Leave(const std::string& key);

  std::mutex& Mutex() { return mutex_; }

 protected:
  // With the lock held: true when the owner handed the place being left to another holder.
  virtual bool handOverLocked(const std::string& /*key*/) { return false; }

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> held_;
};

}  // namespace detail

// A place held under a key of a KeyedGate or a KeyedQuota; dropping it, or assigning another
// to it, gives the place back. It may outlive the gate or quota it came from.
class Place {
 public:
  Place() = default;
  Place(Place&& other) noexcept = default;
  Place& operator=(Place&& other) noexcept;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() { Release(); }

  // Gives the place back now; afterwards the pass holds nothing.
  void Release();

 private:
  friend class KeyedGate;
  friend class KeyedQuota;
  Place(std::shared_ptr<detail::Places> places, std::string key)
      : places_(std::move(places)), key_(std::move(key)) {}

  std::shared_ptr<detail::Places> places_;
  std::string key_;
};

}  // namespace quorrel::gate
