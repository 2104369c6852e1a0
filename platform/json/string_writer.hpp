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

// Decodes one UTF-8 code point at the start of `text`. Returns its length in bytes (1 to 4) and
// stores the code point, or returns 0 when the sequence is invalid (overlong, surrogate, beyond
// U+10FFFF, truncated or a stray continuation byte). `text` must not be empty.
int DecodeUtf8(std::string_view text, char32_t& codePoint);

// Appends the UTF-8 encoding of `codePoint`, which must be a Unicode scalar value.
void AppendUtf8(std::string& out, char32_t codePoint);

// The number of code points in `text`, each byte that is not part of valid UTF-8 counting as one.
std::size_t CountCodePoints(std::string_view text);

}  // namespace quorrel::json
