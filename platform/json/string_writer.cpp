#include "platform/json/string_writer.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/text/text.hpp"

namespace quorrel::json {
namespace {

// 0: copy as is; 1: needs attention (escape, or the start of a multi-byte sequence).
constexpr std::array<std::uint8_t, 256> kSpecial = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c)
    table[c] = 1;
  for (int c = 0x80; c < 0x100; ++c)
    table[c] = 1;
  table['"'] = table['\\'] = table['<'] = table['>'] = table['&'] = 1;
  return table;
}();

void appendUnicodeEscape(std::string& out, unsigned value) {
  out += "\\u";
  text::AppendHex(out, value, 4);
}

// The escape of an ASCII byte that kSpecial marks.
void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    default:
      appendUnicodeEscape(out, c);
      break;
  }
}

// Texts up to this length that need no escape are quoted on the stack and appended at once.
constexpr std::size_t kShortText = 126;

// The position of the first byte at or after `i` that kSpecial marks, or `n`.
std::size_t skipPlain(const char* s, std::size_t i, std::size_t n) {
  while (i < n && !kSpecial[static_cast<unsigned char>(s[i])])
    ++i;
  return i;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  const char* s = text.data();
  const std::size_t n = text.size();
  std::size_t i = skipPlain(s, 0, n);
  if (i == n && n <= kShortText) {
    // Nothing to escape: quotes and text go out in one append.
    char buf[kShortText + 2];
    buf[0] = '"';
    std::memcpy(buf + 1, s, n);
    buf[n + 1] = '"';
    out.append(buf, n + 2);
    return;
  }
  out.reserve(out.size() + n + 2);
  out += '"';
  std::size_t start = 0;  // first byte not yet copied
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp = 0;
      const int len = text::DecodeUtf8(text.substr(i), cp);
      if (len > 0 && cp != 0x2028 && cp != 0x2029) {
        i = skipPlain(s, i + static_cast<std::size_t>(len), n);
        continue;
      }
      out.append(s + start, i - start);
      appendUnicodeEscape(out, len > 0 ? static_cast<unsigned>(cp) : 0xFFFDu);
      i += len > 0 ? static_cast<std::size_t>(len) : 1;
    } else {
      out.append(s + start, i - start);
      appendEscape(out, c);
      ++i;
    }
    start = i;
    i = skipPlain(s, i, n);
  }
  out.append(s + start, n - start);
  out += '"';
}

}  // namespace quorrel::json
