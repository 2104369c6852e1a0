#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Small text helpers shared by every module that reads or writes text: ASCII case, trimming,
// UTF-8, padding to a width, hexadecimal and decimal digits, quoting for messages, and whole
// writes to a file descriptor.
namespace quorrel::text {

// ASCII only: other bytes, UTF-8 sequences included, are left alone.
char LowerAscii(char c);
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
// ASCII case-insensitive comparison, as header names, media types and level names compare.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// `text` without leading and trailing spaces and tabs, as header list items are read.
std::string_view TrimSpacesAndTabs(std::string_view text);

// Decodes one UTF-8 code point at the start of `text`. Returns its length in bytes (1 to 4) and
// stores the code point, or returns 0 when the sequence is invalid (overlong, surrogate, beyond
// U+10FFFF, truncated or a stray continuation byte). `text` must not be empty.
int DecodeUtf8(std::string_view text, char32_t& codePoint);
// Appends the UTF-8 encoding of `codePoint`, which must be a Unicode scalar value.
void AppendUtf8(std::string& out, char32_t codePoint);
// The number of code points in `text`, each byte that is not part of valid UTF-8 counting as one.
std::size_t CountCodePoints(std::string_view text);

// Appends `text` followed by spaces, or spaces followed by `text`, so that `columns` code points
// are appended (counted as CountCodePoints does); a longer `text` is appended whole.
void AppendPaddedRight(std::string& out, std::string_view text, std::size_t columns);
void AppendPaddedLeft(std::string& out, std::string_view text, std::size_t columns);

enum class HexLetters { Lower, Upper };
// The hexadecimal digit of the low four bits of `value`.
char HexDigit(unsigned value, HexLetters letters = HexLetters::Lower);
// Appends the low `digits` hexadecimal digits of `value`, the most significant first, leading
// zeros included: AppendHex(out, 0xA, 2) appends "0a".
void AppendHex(std::string& out, std::uint64_t value, int digits,
               HexLetters letters = HexLetters::Lower);

// Appends the decimal digits of `value`, with a leading '-' when it is negative.
template <std::integral Integer>
void AppendDecimal(std::string& out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Which decoded code points AppendQuoted escapes besides the ASCII control characters.
enum class Hidden {
  C1Controls,    // U+0080 to U+009F, as \u00hh
  NonPrintable,  // also format characters, separators other than the ASCII space, private-use
                 // characters and noncharacters, as \uhhhh or \Uhhhhhhhh
};

// Appends `text` in double quotes with backslash escapes, the form messages use to show text
// exactly: \a \b \f \n \r \t \v \\ and \" by name; other control bytes and bytes that are
// not valid UTF-8 as \xhh; the `hidden` code points as above. Everything else is copied.
void AppendQuoted(std::string& out, std::string_view text, Hidden hidden);
// AppendQuoted with Hidden::NonPrintable, as a new string.
std::string Quote(std::string_view text);

// Writes all of `data`, retrying after interruptions and short writes. Returns 0, or the errno
// of the write that failed.
int WriteAll(int fd, std::string_view data);
// Writes `text` to standard error in one piece, so that lines of several threads never
// interleave; a failure is ignored (there is nowhere left to report it).
void WriteToStderr(std::string_view text);

}  // namespace quorrel::text
