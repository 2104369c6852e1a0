#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/dotenv/dotenv.hpp"
#include "platform/text/text.hpp"

namespace quorrel::dotenv {
namespace {

using base::Error;
using base::Result;

constexpr std::string_view kExport = "export";

// References can double a value on every line ("A=$A$A"), so a small file could otherwise ask
// for more memory than exists. Real files substitute a few kilobytes at most.
constexpr size_t kMaxSubstituted = size_t{1} << 20;

// Blanks are tab, VT, FF, CR, space, U+0085 and U+00A0; the newline is not one. Returns the
// length in bytes of the blank starting at `i`, or 0.
size_t blankAt(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  switch (s[i]) {
    case '\t':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
      return 1;
    case '\xC2':
      if (i + 1 < s.size() && (s[i + 1] == '\x85' || s[i + 1] == '\xA0')) return 2;
      return 0;
    default:
      return 0;
  }
}

// Length in bytes of the blank that ends just before `end`, or 0.
size_t blankBefore(std::string_view s, size_t end) {
  if (end >= 1 && blankAt(s, end - 1) == 1) return 1;
  if (end >= 2 && blankAt(s, end - 2) == 2) return 2;
  return 0;
}

std::string_view trimBlanks(std::string_view s) {
  while (size_t n = blankAt(s, 0))
    s.remove_prefix(n);
  while (size_t n = blankBefore(s, s.size()))
    s.remove_suffix(n);
  return s;
}

bool isKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The whole character at `i` (a UTF-8 sequence, or one byte where the text is not valid UTF-8),
// so that an error names the character the user sees.
std::string_view characterAt(std::string_view s, size_t i) {
  char32_t codePoint = 0;
  int len = text::DecodeUtf8(s.substr(i), codePoint);
  return s.substr(i, len > 0 ? static_cast<size_t>(len) : 1);
}

Error unexpectedCharacter(std::string_view character, std::string_view near) {
  return Error::New("unexpected character " + text::Quote(character) + " in variable name near " +
                    text::Quote(near));
}

struct TransparentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One pass over the text. Statements are parsed in order; a value may refer to keys defined
// by earlier statements, so the entries double as the expansion scope.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Entries> Run() {
    while (true) {
      skipWhitespace();
      if (pos_ == text_.size()) break;
      if (text_[pos_] == '#') {
        pos_ = lineEnd(pos_);
        continue;
      }
      Result<std::string_view> key = parseKey();
      if (!key) return key.error();
      Result<std::string> value = parseValue(*key);
      if (!value) return value.error();
      define(*key, std::move(*value));
    }
    return std::move(entries_);
  }

 private:
  // Blanks and newlines between statements.
  void skipWhitespace() {
    while (pos_ < text_.size()) {
      if (text_[pos_] == '\n') {
        ++pos_;
      } else if (size_t n = blankAt(text_, pos_)) {
        pos_ += n;
      } else {
        break;
      }
    }
  }

  void skipBlanks() {
    while (size_t n = blankAt(text_, pos_))
      pos_ += n;
  }

  size_t lineEnd(size_t from) const {
    size_t end = text_.find('\n', from);
    return end == std::string_view::npos ? text_.size() : end;
  }

  // Reads the key and consumes its separator.
  Result<std::string_view> parseKey() {
    if (text_.substr(pos_).starts_with(kExport) && blankAt(text_, pos_ + kExport.size())) {
      pos_ += kExport.size();
      skipBlanks();
    }
    const size_t start = pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '=' || c == ':') break;
      if (isKeyChar(c)) {
        ++pos_;
      } else if (size_t n = blankAt(text_, pos_)) {
        pos_ += n;
      } else {
        return unexpectedCharacter(characterAt(text_, pos_), text_.substr(start));
      }
    }
    if (start == text_.size()) return Error::New("zero length string");
    // A last line without a separator fails like any other: at its end.
    if (pos_ == text_.size()) return unexpectedCharacter("\n", text_.substr(start));
    std::string_view key = trimBlanks(text_.substr(start, pos_ - start));
    if (key.empty()) return Error::New("zero length string");
    ++pos_;
    return key;
  }

  Result<std::string> parseValue(std::string_view key) {
    skipBlanks();
    if (pos_ == text_.size()) return std::string();
    char c = text_[pos_];
    if (c == '\'' || c == '"') return parseQuoted(c, key);
    return parseUnquoted(key);
  }

  Result<std::string> parseQuoted(char quote, std::string_view key) {
    const size_t open = pos_;
    size_t close = open;
    do {
      close = text_.find(quote, close + 1);
      if (close == std::string_view::npos) {
        return Error::New("unterminated quoted value " +
                          std::string(text_.substr(open, lineEnd(open) - open)));
      }
    } while (text_[close - 1] == '\\');
    std::string_view inner = text_.substr(open + 1, close - open - 1);
    pos_ = close + 1;  // the rest of the line starts the next statement
    if (quote == '\'') return std::string(inner);
    return expand(unescape(inner), key);
  }

  Result<std::string> parseUnquoted(std::string_view key) {
    size_t end = text_.find_first_of("\r\n", pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view value = text_.substr(pos_, end - pos_);
    pos_ = end;
    // The last "#" that follows a blank opens a comment; one at the start or glued to text
    // before it belongs to the value.
    for (size_t i = value.size(); i-- > 1;) {
      if (value[i] == '#' && blankBefore(value, i)) {
        value = value.substr(0, i);
        break;
      }
    }
    return expand(trimBlanks(value), key);
  }

  // Escapes of double-quoted values. A backslash before "$" is kept so that expansion leaves
  // the reference literal.
  static std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '\\' || i + 1 == s.size()) {
        out += s[i];
        continue;
      }
      char next = s[++i];
      switch (next) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case '$':
          out += "\\$";
          break;
        default:
          out += next;
          break;
      }
    }
    return out;
  }

  // Replaces each reference: an optional backslash, "$", an optional "(", an optional "{", an
  // optional NAME of [A-Z0-9_] and an optional "}", taken as long as possible.
  Result<std::string> expand(std::string_view s, std::string_view key) {
    if (s.find('$') == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
      const size_t start = i;
      const bool escaped = s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '$';
      if (escaped) ++i;
      if (s[i] != '$') {
        out += s[i++];
        continue;
      }
      ++i;
      if (i < s.size() && s[i] == '(') ++i;
      if (i < s.size() && s[i] == '{') ++i;
      const size_t nameStart = i;
      while (i < s.size() && isNameChar(s[i]))
        ++i;
      std::string_view name = s.substr(nameStart, i - nameStart);
      if (i < s.size() && s[i] == '}') ++i;
      std::string_view reference = s.substr(start, i - start);
      if (escaped) {
        out += reference.substr(1);
      } else if (!name.empty()) {
        std::string_view value = lookup(name);
        substituted_ += value.size();
        if (substituted_ > kMaxSubstituted) {
          return Error::New("variable expansion of " + text::Quote(key) + " exceeds " +
                            std::to_string(kMaxSubstituted) + " bytes");
        }
        out += value;
      } else {
        out += reference;
      }
    }
    return out;
  }

  std::string_view lookup(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? std::string_view() : std::string_view(entries_[it->second].second);
  }

  void define(std::string_view key, std::string value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      entries_[it->second].second = std::move(value);
      return;
    }
    index_.emplace(std::string(key), entries_.size());
    entries_.emplace_back(std::string(key), std::move(value));
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t substituted_ = 0;  // bytes that references have added so far, over the whole text
  Entries entries_;
  std::unordered_map<std::string, size_t, TransparentHash, std::equal_to<>> index_;
};

}  // namespace

Result<Entries> Parse(std::string_view text) {
  if (text.find("\r\n") == std::string_view::npos) return Parser(text).Run();
  std::string normalized;
  normalized.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalized += text[i];
  }
  return Parser(normalized).Run();
}

}  // namespace quorrel::dotenv
