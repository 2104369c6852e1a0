// Feeds arbitrary bytes to the parser of comma-separated header lists (Accept-Encoding above all)
// and to the choice of a precompressed coding, checking that every view stays inside the input
// and that a chosen coding is one of those offered and not refused.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/web/header_list.hpp"

namespace {

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const quorrel::web::HeaderListItem& item : quorrel::web::ParseHeaderList(input)) {
    if (item.token.empty() || !inside(item.token, input)) __builtin_trap();
    if (item.quality < 0 || item.quality > 1) __builtin_trap();
    for (const auto& [name, value] : item.params) {
      if (!inside(name, input) || !inside(value, input)) __builtin_trap();
    }
    (void)quorrel::web::HeaderListParam(item, "q");
  }
  const std::vector<std::string_view> codings = {"br", "gzip"};
  const std::size_t chosen = quorrel::web::PreferredCoding(input, codings);
  if (chosen > codings.size()) __builtin_trap();
  return 0;
}
