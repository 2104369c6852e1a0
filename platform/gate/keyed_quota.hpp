#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/gate/places.hpp"

namespace quorrel::gate {

// At most `limit` holders per key at once, across the process; one more is refused at once
// rather than made to wait (compare KeyedGate). A key takes memory only while it is held, so
// the keys present are never more than the holders. Any thread may enter.
class KeyedQuota {
 public:
  explicit KeyedQuota(std::size_t limit) : places_(std::make_shared<detail::Places>(limit)) {}
  KeyedQuota(const KeyedQuota&) = delete;
  KeyedQuota& operator=(const KeyedQuota&) = delete;

  // Held while the work runs; leaving gives the place back.
  using Pass = Place;

  // A place for `key`, or nothing when it already has `limit` holders.
  std::optional<Pass> TryEnter(std::string_view key);

  std::size_t Holding(std::string_view key) { return places_->Holding(key); }

 private:
  std::shared_ptr<detail::Places> places_;
};

}  // namespace quorrel::gate
