/*
 * Builds a quoted, escaped copy of a text in one pass. ASCII bytes are handled one at a time, by a
 * named escape, a hex escape or a plain copy; from 0x80 up a whole UTF-8 sequence is decoded and
 * isPrintable decides between copying and escaping.
 */
#include "platform/format/quote.hpp"

#include "platform/json/string_writer.hpp"

namespace quorrel::format {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the highest digit first and drops anything above `digits`, so the caller must choose
// enough: 0x7F with 2 digits gives "7f".
void appendHex(std::string& out, char32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kHex[(value >> shift) & 0xF];
}

// Code points that are shown escaped although they decode fine. Unassigned code points are not
// tracked (that would need the Unicode tables); everything listed here is stable.
bool isPrintable(char32_t cp) {
  struct Range {
    char32_t first, last;
  };
  // Must stay sorted and free of overlaps, because the loop below stops at the first range that
  // starts above the code point.
  static constexpr Range kHidden[] = {
      {0x0080, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},    {0x08E2, 0x08E2},   {0x1680, 0x1680},
      {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},   {0x205F, 0x206F},
      {0x3000, 0x3000},   {0xE000, 0xF8FF},    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},    {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  // The mask ignores the plane and the lowest bit, so 0x1FFFE and 0x1FFFF both match.
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // the noncharacters at the end of every plane
  for (const Range& r : kHidden) {
    if (cp < r.first) return true;
    if (cp <= r.last) return false;
  }
  return true;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative and pass for ASCII.
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '\a':
          out += "\\a";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\v':
          out += "\\v";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '"':
          out += "\\\"";
          continue;
        default:
          break;
      }
      if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        appendHex(out, c, 2);
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    char32_t cp = 0;
    int len = json::DecodeUtf8(text.substr(i), cp);
    // Only the first byte is escaped; decoding resumes at the next one, so valid text after a bad
    // byte is kept.
    if (len == 0) {
      out += "\\x";
      appendHex(out, c, 2);
      ++i;
      continue;
    }
    if (isPrintable(cp)) {
      out.append(text.substr(i, len));
    } else if (cp <= 0xFFFF) {
      out += "\\u";
      appendHex(out, cp, 4);
    } else {
      out += "\\U";
      appendHex(out, cp, 8);
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace quorrel::format
