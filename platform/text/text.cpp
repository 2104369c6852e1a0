/*
 * Handles text byte by byte without consulting a locale. CountCodePoints and AppendQuoted walk a
 * string by the length DecodeUtf8 returns and step over a single byte when it returns 0, so
 * malformed input cannot stall them. The padding functions measure with CountCodePoints, while
 * Quote and WriteToStderr are thin layers over AppendQuoted and WriteAll. No state is kept between
 * calls.
 */
#include "platform/text/text.hpp"

#include <unistd.h>

#include <cerrno>

namespace quorrel::text {
namespace {

// Code points that are shown escaped although they decode fine. Unassigned code points are not
// tracked (that would need the Unicode tables); everything listed here is stable.
bool isPrintable(char32_t cp) {
  struct Range {
    char32_t first, last;
  };
  // Must stay sorted and free of overlaps: the loop below answers true at the first range that
  // starts beyond cp and never looks at later ones.
  static constexpr Range kHidden[] = {
      {0x0080, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},    {0x08E2, 0x08E2},   {0x1680, 0x1680},
      {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},   {0x205F, 0x206F},
      {0x3000, 0x3000},   {0xE000, 0xF8FF},    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},    {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // the noncharacters at the end of every plane
  for (const Range& r : kHidden) {
    if (cp < r.first) return true;
    if (cp <= r.last) return false;
  }
  return true;
}

// The name of an ASCII byte's escape, or 0 when it has none.
char escapeName(unsigned char c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    case '\\':
      return '\\';
    case '"':
      return '"';
    default:
      return 0;
  }
}

}  // namespace

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = LowerAscii(c);
  return out;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string_view TrimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// The first byte decides the length, and the payload bits are then joined: E2 82 AC gives 0x2000 |
// 0x80 | 0x2C = U+20AC. On a return of 0, codePoint is left as it was.
int DecodeUtf8(std::string_view text, char32_t& codePoint) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  unsigned char b0 = s[0];
  if (b0 < 0x80) {
    codePoint = b0;
    return 1;
  }
  // Checks the bound before reading, so a sequence cut off by the end of the text fails like one
  // with a wrong byte.
  auto cont = [&](size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte sequences begin at 0xC2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return 0;
    codePoint = (char32_t(b0 & 0x1F) << 6) | (s[1] & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (b0 == 0xE0 && s[1] < 0xA0) return 0;  // overlong
    if (b0 == 0xED && s[1] > 0x9F) return 0;  // UTF-16 surrogate
    codePoint = (char32_t(b0 & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b0 == 0xF0 && s[1] < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && s[1] > 0x8F) return 0;  // beyond U+10FFFF
    codePoint = (char32_t(b0 & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) |
                (char32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    return 4;
  }
  return 0;
}

// The value is not checked here: the surrogate U+D800 would come out as ED A0 80, which DecodeUtf8
// rejects.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char HexDigit(unsigned value, HexLetters letters) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  // The mask matters to AppendHex, which passes values that still carry their higher digits.
  return (letters == HexLetters::Upper ? kUpper : kLower)[value & 0xF];
}

// 0x2A with 4 digits is shifted by 12, 8, 4 and 0, giving "002a". Digits above the requested
// number are dropped, and with `digits` 0 nothing is appended.
void AppendHex(std::string& out, std::uint64_t value, int digits, HexLetters letters) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += HexDigit(static_cast<unsigned>(value >> shift), letters);
}

std::size_t CountCodePoints(std::string_view text) {
  std::size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const int len = DecodeUtf8(text.substr(i), cp);
    // After an invalid byte, decoding resumes at the very next one: E2 82 followed by 'a' counts
    // as three.
    i += len == 0 ? 1 : static_cast<size_t>(len);
  }
  return count;
}

void AppendPaddedRight(std::string& out, std::string_view text, std::size_t columns) {
  out.append(text);
  const std::size_t width = CountCodePoints(text);
  // The comparison also keeps the unsigned subtraction from wrapping when the text is wider than
  // the column.
  if (width < columns) out.append(columns - width, ' ');
}

void AppendPaddedLeft(std::string& out, std::string_view text, std::size_t columns) {
  const std::size_t width = CountCodePoints(text);
  if (width < columns) out.append(columns - width, ' ');
  out.append(text);
}

void AppendQuoted(std::string& out, std::string_view text, Hidden hidden) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      // Names are tried before the control range, which would otherwise turn a newline into \x0a.
      if (const char name = escapeName(c); name != 0) {
        out += '\\';
        out += name;
      } else if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        AppendHex(out, c, 2);
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    char32_t cp = 0;
    const int len = DecodeUtf8(text.substr(i), cp);
    // Only the first byte of a bad sequence is escaped; the bytes after it are examined afresh, so
    // valid text following it is still copied.
    if (len == 0) {
      out += "\\x";
      AppendHex(out, c, 2);
      ++i;
      continue;
    }
    // cp is at least 0x80 here, so one comparison is enough to single out the C1 controls. U+0085
    // is escaped in both modes, U+200B only with NonPrintable.
    const bool shown = hidden == Hidden::C1Controls ? cp >= 0xA0 : isPrintable(cp);
    if (shown) {
      out.append(text.substr(i, static_cast<std::size_t>(len)));
    } else if (cp <= 0xFFFF) {
      out += "\\u";
      AppendHex(out, cp, 4);
    } else {
      // Four digits cannot hold code points above U+FFFF, so these take the eight-digit form:
      // U+E0001 becomes \U000e0001.
      out += "\\U";
      AppendHex(out, cp, 8);
    }
    i += static_cast<std::size_t>(len);
  }
  out += '"';
}

std::string Quote(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes make the string grow beyond that.
  out.reserve(text.size() + 2);
  AppendQuoted(out, text, Hidden::NonPrintable);
  return out;
}

// Each pass drops the bytes that write accepted: if 4 of 10 are taken, the next call offers the
// other 6. Empty data returns 0 without a call. After an error, bytes written earlier stay
// written, and the caller is not told how many.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // An interrupted call that returns -1 has written nothing, so the same bytes are offered
      // again.
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void WriteToStderr(std::string_view text) {
  (void)WriteAll(STDERR_FILENO, text);
}

}  // namespace quorrel::text
