/*
 * Encoding turns 3 bytes into 4 characters of 6 bits each, and decoding reverses this through a
 * table built at compile time from the same alphabet, so the two cannot drift apart. Append and
 * Decode first grow the string to its final size and then write through raw pointers, so the size
 * formulas must match what the loops write.
 */
#include "platform/base64url/base64url.hpp"

#include <array>
#include <cstdint>

namespace quorrel::base64url {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> makeReverse() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table)
    entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> kReverse = makeReverse();

}  // namespace

void Append(std::string& out, std::string_view bytes) {
  std::size_t start = out.size();
  // Rounds up to whole characters: 1 byte gives 6 / 3 = 2, 2 bytes give 10 / 3 = 3, 3 bytes give
  // 14 / 3 = 4.
  out.resize(start + (bytes.size() * 4 + 2) / 3);
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = (src[i] << 16) | (src[i + 1] << 8) | src[i + 2];
    *dst++ = kAlphabet[group >> 18];
    *dst++ = kAlphabet[(group >> 12) & 63];
    *dst++ = kAlphabet[(group >> 6) & 63];
    *dst++ = kAlphabet[group & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The 8 bits sit at the top of the group, so the second character ends in 4 zero bits.
    std::uint32_t group = src[i] << 16;
    *dst++ = kAlphabet[group >> 18];
    *dst++ = kAlphabet[(group >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t group = (src[i] << 16) | (src[i + 1] << 8);
    *dst++ = kAlphabet[group >> 18];
    *dst++ = kAlphabet[(group >> 12) & 63];
    *dst++ = kAlphabet[(group >> 6) & 63];
  }
}

std::string Encode(std::string_view bytes) {
  std::string out;
  Append(out, bytes);
  return out;
}

std::size_t DecodedSize(std::string_view text) {
  // Rounds down, which drops the unused bits: 2 characters give 6 / 4 = 1 byte, 3 give 9 / 4 = 2.
  return text.size() * 3 / 4;
}

bool DecodeInto(std::string_view text, char* out) {
  // A single leftover character holds 6 bits, too few for a byte. Past this check the remainder is
  // 0, 2 or 3, so the tail can read two characters without a bounds test.
  if (text.size() % 4 == 1) return false;
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t whole = text.size() / 4 * 4;
  // Four characters at a time; an invalid one has the high bit set in its table entry.
  for (std::size_t i = 0; i < whole; i += 4) {
    std::uint32_t a = kReverse[src[i]], b = kReverse[src[i + 1]], c = kReverse[src[i + 2]],
                  d = kReverse[src[i + 3]];
    if ((a | b | c | d) & 0x80) return false;
    std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
    *out++ = static_cast<char>(group >> 16);
    *out++ = static_cast<char>(group >> 8);
    *out++ = static_cast<char>(group);
  }
  const std::size_t rest = text.size() - whole;
  if (rest == 0) return true;
  std::uint32_t a = kReverse[src[whole]], b = kReverse[src[whole + 1]];
  std::uint32_t c = rest == 3 ? kReverse[src[whole + 2]] : 0;
  if ((a | b | c) & 0x80) return false;
  std::uint32_t group = (a << 18) | (b << 12) | (c << 6);
  *out++ = static_cast<char>(group >> 16);
  if (rest == 3) *out++ = static_cast<char>(group >> 8);
  return true;
}

bool Decode(std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + DecodedSize(text));
  return DecodeInto(text, out.data() + start);
}

}  // namespace quorrel::base64url
