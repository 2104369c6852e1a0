// Feeds arbitrary bytes to the environment-file parser and checks what must hold for any input:
// the result is deterministic, keys are unique, non-empty, trimmed and made only of key
// characters, errors carry one of the parser's messages, and every parsed value survives being
// written back single-quoted and parsed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "platform/dotenv/dotenv.hpp"

namespace {

using quorrel::dotenv::Entries;
using quorrel::dotenv::Parse;

void check(bool condition) {
  if (!condition) std::abort();
}

size_t blankAt(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  char c = s[i];
  if (c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' ') return 1;
  if (c == '\xC2' && i + 1 < s.size() && (s[i + 1] == '\x85' || s[i + 1] == '\xA0')) return 2;
  return 0;
}

bool validKey(std::string_view key) {
  if (key.empty() || blankAt(key, 0)) return false;
  for (size_t i = 0; i < key.size();) {
    char c = key[i];
    bool keyChar = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '.';
    if (keyChar) {
      ++i;
      continue;
    }
    size_t n = blankAt(key, i);
    if (n == 0 || i + n == key.size()) return false;  // not a key character, or trailing blank
    i += n;
  }
  return true;
}

bool knownError(const std::string& message) {
  return message == "zero length string" ||
         (message.starts_with("unexpected character \"") &&
          message.find("\" in variable name near \"") != std::string::npos &&
          message.ends_with("\"")) ||
         message.starts_with("unterminated quoted value \"") ||
         message.starts_with("unterminated quoted value '") ||
         (message.starts_with("variable expansion of \"") &&
          message.ends_with("\" exceeds 1048576 bytes"));
}

// A value without single quotes that does not end in a backslash reads back unchanged from
// KEY='value' (no escapes, no expansion inside single quotes), unless it holds a CRLF, which
// reading turns into a newline.
bool roundTrips(std::string_view value) {
  return value.find('\'') == std::string_view::npos && !value.ends_with('\\') &&
         value.find("\r\n") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = Parse(text);
  auto second = Parse(text);
  check(first.ok() == second.ok());
  if (!first.ok()) {
    check(first.error().Message() == second.error().Message());
    check(knownError(first.error().Message()));
    return 0;
  }
  check(*first == *second);

  std::set<std::string> seen;
  std::string rewritten;
  Entries expected;
  for (const auto& [key, value] : *first) {
    check(validKey(key));
    check(seen.insert(key).second);
    if (!roundTrips(value)) continue;
    rewritten += "export " + key + "='" + value + "'\n";
    expected.emplace_back(key, value);
  }
  auto reparsed = Parse(rewritten);
  check(reparsed.ok() && *reparsed == expected);
  return 0;
}
