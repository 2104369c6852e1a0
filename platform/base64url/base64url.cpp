#include "platform/base64url/base64url.hpp"

#include <array>
#include <cstdint>

namespace quorrel::base64url {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> MakeReverse() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table)
    entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> kReverse = MakeReverse();

}  // namespace

void Append(std::string& out, std::string_view bytes) {
  std::size_t start = out.size();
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

bool Decode(std::string_view text, std::string& out) {
  if (text.size() % 4 == 1) return false;
  std::size_t start = out.size();
  out.resize(start + text.size() * 3 / 4);
  char* dst = out.data() + start;
  std::uint32_t group = 0;
  int filled = 0;
  for (unsigned char c : text) {
    std::uint8_t value = kReverse[c];
    if (value == kInvalid) return false;
    group = (group << 6) | value;
    if (++filled == 4) {
      *dst++ = static_cast<char>(group >> 16);
      *dst++ = static_cast<char>(group >> 8);
      *dst++ = static_cast<char>(group);
      group = 0;
      filled = 0;
    }
  }
  if (filled == 2) {
    *dst++ = static_cast<char>(group >> 4);
  } else if (filled == 3) {
    *dst++ = static_cast<char>(group >> 10);
    *dst++ = static_cast<char>(group >> 2);
  }
  return true;
}

}  // namespace quorrel::base64url
