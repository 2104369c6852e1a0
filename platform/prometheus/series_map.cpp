/*
 * Hashes label values to choose a slot in SeriesMap's tables, and checks them as UTF-8 before a
 * new series is made.
 */
#include "platform/prometheus/series_map.hpp"

#include "platform/text/text.hpp"

namespace quorrel::prometheus {

std::uint64_t HashLabelValues(std::span<const std::string_view> values) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = 0x243F6A8885A308D3ull;
  auto mix = [&](std::uint64_t word) {
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  };
  for (std::string_view v : values) {
    mix(v.size());
    std::size_t i = 0;
    for (; i + 8 <= v.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, v.data() + i, 8);
      mix(word);
    }
    // The last 1 to 7 bytes are padded with zeros to a full word.
    if (i < v.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, v.data() + i, v.size() - i);
      mix(word);
    }
  }
  // Tables pick the slot from the low bits, so the high half is folded into them.
  return h ^ (h >> 32);
}

bool ValidLabelValues(std::span<const std::string_view> values) {
  for (std::string_view v : values) {
    while (!v.empty()) {
      char32_t codePoint;
      const int length = text::DecodeUtf8(v, codePoint);
      if (length == 0) return false;
      v.remove_prefix(length);
    }
  }
  return true;
}

}  // namespace quorrel::prometheus
