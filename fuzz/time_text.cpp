// Feeds arbitrary bytes to the strict date parser. Properties: nothing crashes, and an accepted
// date prints back as the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/timeutil/zoned_time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorrel::timeutil;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto date = ParseDate(text); date.ok()) {
    if (date->Rfc3339().substr(0, 10) != text) std::abort();
  }
  return 0;
}
