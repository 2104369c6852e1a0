#include "platform/json/binder.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/string_writer.hpp"
#include "platform/text/text.hpp"

namespace quorrel::json {
namespace {

// Code points above ASCII that the address grammar accepts like letters.
bool isExtended(char32_t cp) {
  return (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xF900 && cp <= 0xFDCF) ||
         (cp >= 0xFDF0 && cp <= 0xFFEF);
}

bool isAsciiLetter(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
}
bool isAsciiDigit(char32_t cp) {
  return cp >= '0' && cp <= '9';
}

// The text as code points; false when it is not valid UTF-8 (no address contains such bytes).
bool decodeAll(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const int len = text::DecodeUtf8(text.substr(i), cp);
    if (len == 0) return false;
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return true;
}

bool isAtomChar(char32_t cp) {
  if (isAsciiLetter(cp) || isAsciiDigit(cp) || isExtended(cp)) return true;
  switch (cp) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '/':
    case '=':
    case '?':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

// One or more atoms joined by single dots.
bool isDotAtom(const char32_t* s, size_t n) {
  if (n == 0 || s[0] == '.' || s[n - 1] == '.') return false;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == '.') {
      if (s[i + 1] == '.') return false;
    } else if (!isAtomChar(s[i])) {
      return false;
    }
  }
  return true;
}

// A double quote, characters from U+0001 to U+007F or extended ones, a closing double quote. A
// line feed may only stand right after a carriage return and before a space or a tab.
bool isQuotedString(const char32_t* s, size_t n) {
  if (n < 2 || s[0] != '"' || s[n - 1] != '"') return false;
  for (size_t i = 1; i + 1 < n; ++i) {
    const char32_t cp = s[i];
    if (cp == '\n') {
      if (s[i - 1] != '\r' || (s[i + 1] != ' ' && s[i + 1] != '\t')) return false;
    } else if (!((cp >= 0x01 && cp <= 0x7F) || isExtended(cp))) {
      return false;
    }
  }
  return true;
}

// First and last character of a label that is followed by a dot.
bool isLabelEnd(char32_t cp) {
  return isAsciiLetter(cp) || isAsciiDigit(cp) || isExtended(cp);
}
// First and last character of the final label: no digit.
bool isFinalLabelEnd(char32_t cp) {
  return isAsciiLetter(cp) || isExtended(cp);
}
bool isLabelMiddle(char32_t cp) {
  return isLabelEnd(cp) || cp == '-' || cp == '.' || cp == '~';
}

// Labels followed by dots, a final label, an optional dot. Since a label's middle may hold dots,
// this reduces to: every character may stand in a middle, the domain starts with a label end,
// ends with a final-label end, and some dot has a label end before it and a final-label end
// after it (the dot that closes the labels before the final one).
bool isDomain(const char32_t* s, size_t n) {
  if (n > 0 && s[n - 1] == '.') --n;
  if (n < 3 || !isLabelEnd(s[0]) || !isFinalLabelEnd(s[n - 1])) return false;
  bool split = false;
  for (size_t i = 0; i < n; ++i) {
    if (!isLabelMiddle(s[i])) return false;
    if (s[i] == '.' && i > 0 && i + 1 < n && isLabelEnd(s[i - 1]) && isFinalLabelEnd(s[i + 1])) {
      split = true;
    }
  }
  return split;
}

}  // namespace

bool IsEmail(std::string_view text) {
  std::vector<char32_t> cps;
  if (!decodeAll(text, cps)) return false;
  // The domain holds no "@", so it starts after the last one; a quoted local part may hold more.
  size_t at = cps.size();
  while (at > 0 && cps[at - 1] != '@')
    --at;
  if (at == 0) return false;
  const char32_t* local = cps.data();
  const size_t localSize = at - 1;
  if (!isDotAtom(local, localSize) && !isQuotedString(local, localSize)) return false;
  return isDomain(cps.data() + at, cps.size() - at);
}

base::Result<void> ValidateRecord(const RecordSchema& schema, const void* record) {
  std::string failures;
  void* fields = const_cast<void*>(record);  // the accessors are shared with the decoder
  for (size_t f = 0; f < schema.count; ++f) {
    const FieldSlot& slot = schema.slots[f];
    const void* member = slot.member(fields);
    for (size_t r = 0; r < slot.ruleCount; ++r) {
      const Rule& rule = slot.rules[r];
      bool passed = true;
      if (slot.type == FieldType::String) {
        const auto& text = *static_cast<const std::string*>(member);
        switch (rule.kind) {
          case RuleKind::Required:
            passed = !text.empty();
            break;
          case RuleKind::Min:
            passed = text::CountCodePoints(text) >= rule.limit;
            break;
          case RuleKind::Max:
            passed = text::CountCodePoints(text) <= rule.limit;
            break;
          case RuleKind::Email:
            passed = IsEmail(text);
            break;
        }
      } else if (rule.kind == RuleKind::Required) {
        switch (slot.type) {
          case FieldType::Int64:
            passed = *static_cast<const std::int64_t*>(member) != 0;
            break;
          case FieldType::Bool:
            passed = *static_cast<const bool*>(member);
            break;
          case FieldType::Double:
            passed = *static_cast<const double*>(member) != 0;
            break;
          case FieldType::String:
          case FieldType::OptionalString:
            break;
        }
      }
      if (passed) continue;
      if (!failures.empty()) failures += '\n';
      failures += "Key: '";
      failures += schema.typeName;
      failures += '.';
      failures += slot.name;
      failures += "' Error:Field validation for '";
      failures += slot.name;
      failures += "' failed on the '";
      failures += RuleTag(rule.kind);
      failures += "' tag";
      break;
    }
  }
  if (failures.empty()) return {};
  return base::Error::New(std::move(failures));
}

}  // namespace quorrel::json
