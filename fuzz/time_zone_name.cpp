// Feeds arbitrary bytes to the check of a time-zone name, as a request's "time_zone" carries it.
// Properties: nothing crashes, and an accepted name is short, ASCII, and made of slash-separated
// parts that are never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/domain/entities/user.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  if (!quorrel::entities::CheckTimeZoneName(name).ok()) return 0;
  if (name.empty() || name.size() > quorrel::entities::kMaxTimeZoneLength) std::abort();
  if (name.front() == '/' || name.back() == '/' || name.find("//") != std::string_view::npos) {
    std::abort();
  }
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '.' || c == ',' || c == '<') std::abort();
  }
  return 0;
}
