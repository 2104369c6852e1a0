#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorrel::json {

// Appends `text` as a JSON string literal, quotes included, escaped HTML-safe:
// '"' and '\\' with a backslash; \n \r \t \b \f by name; other control characters as \u00xx;
// '<', '>' and '&' as \u003c, \u003e and \u0026; U+2028 and U+2029 as \u2028 and \u2029;
// each byte that does not start a valid UTF-8 sequence as \ufffd. Everything else is copied.
void AppendQuoted(std::string& out, std::string_view text);

// The length up to which IsPlainShortText holds.
inline constexpr std::size_t kShortText = 126;
// True for a text of at most kShortText bytes that AppendQuoted copies unchanged.
bool IsPlainShortText(std::string_view text);

namespace detail {
// The escaping of AppendQuoted on a raw buffer, for writers that keep their own. The text is
// taken in slices, so that the room set aside for one (six bytes for each input byte, the
// length of \ufffd) stays small for long texts.
inline constexpr std::size_t kEscapeSlice = 4096;
constexpr std::size_t EscapeSliceEnd(std::size_t pos, std::size_t size) {
  return size - pos > kEscapeSlice ? pos + kEscapeSlice : size;
}
// Room that escaping from `pos` to `limit` needs: a UTF-8 sequence may run three bytes past it.
constexpr std::size_t EscapeRoom(std::size_t pos, std::size_t limit) {
  return 6 * (limit - pos + 3);
}
// Writes the escaped text from `pos` into `out` until `pos` reaches `limit` (or just past it,
// to finish a sequence), without quotes; returns the end of what it wrote.
char* EscapeInto(char* out, std::string_view text, std::size_t& pos, std::size_t limit);
}  // namespace detail

}  // namespace quorrel::json
