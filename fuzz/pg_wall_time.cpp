// Dates and times come from the server as text; whatever arrives must parse or be refused
// without harm, and a parsed value must be normalised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/pg/wall_time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = quorrel::pg::ParseWallTime(text);
  if (parsed.ok() && (parsed->nanos < 0 || parsed->nanos >= 1'000'000'000)) std::abort();
  return 0;
}
