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
  // The quick reading of the common forms must agree with the general parser wherever it
  // accepts a text.
  quorrel::pg::WallTime quick;
  if (quorrel::pg::detail::ParseCommonForm(text, quick)) {
    auto general = quorrel::pg::detail::ParseAnyForm(text);
    if (!general.ok() || !(*general == quick)) std::abort();
  }
  return 0;
}
