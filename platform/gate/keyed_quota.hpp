#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorrel::gate {

// At most `limit` holders per key at once, across the process; one more is refused at once
// rather than made to wait (compare KeyedGate). A key takes memory only while it is held, so
// the keys present are never more than the holders. Any thread may enter.
class KeyedQuota {
 public:
  explicit KeyedQuota(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}
  KeyedQuota(const KeyedQuota&) = delete;
  KeyedQuota& operator=(const KeyedQuota&) = delete;

  // Held while the work runs; leaving gives the place back.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept;
    Pass& operator=(Pass&& other) noexcept;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

   private:
    friend class KeyedQuota;
    Pass(KeyedQuota* quota, std::string key) : quota_(quota), key_(std::move(key)) {}
    void Release();
    KeyedQuota* quota_ = nullptr;
    std::string key_;
  };

  // A place for `key`, or nothing when it already has `limit` holders.
  std::optional<Pass> TryEnter(std::string_view key);

  std::size_t Holding(std::string_view key);

 private:
  void Leave(const std::string& key);

  const std::size_t limit_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> held_;
};

}  // namespace quorrel::gate
