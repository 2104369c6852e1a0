#include "platform/json/string_writer.hpp"
#include "platform/text/text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

constexpr char kHex[] = "0123456789abcdef";

char* putUnicodeEscape(char* p, unsigned value) {
  p[0] = '\\';
  p[1] = 'u';
  p[2] = kHex[(value >> 12) & 0xF];
  p[3] = kHex[(value >> 8) & 0xF];
  p[4] = kHex[(value >> 4) & 0xF];
  p[5] = kHex[value & 0xF];
  return p + 6;
}

char* putNamed(char* p, char name) {
  p[0] = '\\';
  p[1] = name;
  return p + 2;
}

// The escape of an ASCII byte that kSpecial marks.
char* putEscape(char* p, unsigned char c) {
  switch (c) {
    case '"':
      return putNamed(p, '"');
    case '\\':
      return putNamed(p, '\\');
    case '\n':
      return putNamed(p, 'n');
    case '\r':
      return putNamed(p, 'r');
    case '\t':
      return putNamed(p, 't');
    case '\b':
      return putNamed(p, 'b');
    case '\f':
      return putNamed(p, 'f');
    default:
      return putUnicodeEscape(p, c);
  }
}

char* put(char* p, const char* bytes, std::size_t n) {
  std::memcpy(p, bytes, n);
  return p + n;
}

// The position of the first byte at or after `i` that kSpecial marks, or `n`.
std::size_t skipPlain(const char* s, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: a signed comparison below ' ' catches both the control characters
  // and every byte from 0x80 up.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i greater = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(v, space),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, less), _mm_cmpeq_epi8(v, greater)),
                     _mm_cmpeq_epi8(v, amp)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < n && !kSpecial[static_cast<unsigned char>(s[i])])
    ++i;
  return i;
}

}  // namespace

namespace detail {

char* EscapeInto(char* p, std::string_view text, std::size_t& pos, std::size_t limit) {
  const char* s = text.data();
  std::size_t start = pos;  // first byte not yet copied
  std::size_t i = skipPlain(s, pos, limit);
  while (i < limit) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp = 0;
      const int len = text::DecodeUtf8(text.substr(i), cp);
      if (len > 0 && cp != 0x2028 && cp != 0x2029) {
        // Copied as it is, so the run goes on (past `limit` if the sequence straddles it).
        i = skipPlain(s, i + static_cast<std::size_t>(len), limit);
        continue;
      }
      p = put(p, s + start, i - start);
      p = putUnicodeEscape(p, len > 0 ? static_cast<unsigned>(cp) : 0xFFFDu);
      i += len > 0 ? static_cast<std::size_t>(len) : 1;
    } else {
      p = put(p, s + start, i - start);
      p = putEscape(p, c);
      ++i;
    }
    start = i;
    i = skipPlain(s, i, limit);
  }
  pos = i;
  return put(p, s + start, i - start);
}

}  // namespace detail

bool IsPlainShortText(std::string_view text) {
  return text.size() <= kShortText && skipPlain(text.data(), 0, text.size()) == text.size();
}

void AppendQuoted(std::string& out, std::string_view text) {
  const std::size_t n = text.size();
  if (IsPlainShortText(text)) {
    // Nothing to escape: quotes and text go out in one append.
    char buf[kShortText + 2];
    buf[0] = '"';
    std::memcpy(buf + 1, text.data(), n);
    buf[n + 1] = '"';
    out.append(buf, n + 2);
    return;
  }
  out += '"';
  for (std::size_t i = 0; i < n;) {
    const std::size_t limit = detail::EscapeSliceEnd(i, n);
    const std::size_t at = out.size();
    out.resize(at + detail::EscapeRoom(i, limit));
    char* end = detail::EscapeInto(out.data() + at, text, i, limit);
    out.resize(static_cast<std::size_t>(end - out.data()));
  }
  out += '"';
}

}  // namespace quorrel::json
