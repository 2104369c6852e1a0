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

}  // namespace quorrel::json
