#include "platform/json/decoder.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/string_writer.hpp"
#include "platform/text/text.hpp"

namespace quorrel::json {
namespace {

constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes a string scan must stop at: the quote, the backslash and control characters; bytes from
// 0x80 on only mark the string as needing a UTF-8 check.
constexpr std::array<std::uint8_t, 256> kStringClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c)
    table[c] = 1;
  table['"'] = table['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c)
    table[c] = 2;
  return table;
}();

char32_t hex4(std::string_view s) {
  char32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v = v * 16 + static_cast<char32_t>(hexValue(s[static_cast<size_t>(i)]));
  return v;
}

// The body of a string literal the scanner has accepted, unescaped; invalid UTF-8 bytes become
// U+FFFD one by one, and so does a surrogate escape that is not half of a proper pair.
void appendUnescaped(std::string& out, std::string_view raw) {
  size_t i = 0;
  const size_t n = raw.size();
  while (i < n) {
    size_t run = i;
    while (run < n && static_cast<unsigned char>(raw[run]) < 0x80 && raw[run] != '\\')
      ++run;
    out.append(raw.data() + i, run - i);
    i = run;
    if (i == n) break;
    if (raw[i] != '\\') {
      char32_t cp = 0;
      const int len = text::DecodeUtf8(raw.substr(i), cp);
      if (len == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(raw.data() + i, static_cast<size_t>(len));
        i += static_cast<size_t>(len);
      }
      continue;
    }
    const char e = raw[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        char32_t cp = hex4(raw.substr(i, 4));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDFFF) {
          char32_t low = 0;
          if (cp < 0xDC00 && i + 6 <= n && raw[i] == '\\' && raw[i + 1] == 'u' &&
              (low = hex4(raw.substr(i + 2, 4))) >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          } else {
            cp = 0xFFFD;
          }
        }
        text::AppendUtf8(out, cp);
        break;
      }
      default:  // the quote, the backslash and the solidus stand for themselves
        out += e;
        break;
    }
  }
}

// The offending byte as shown in a syntax message: between single quotes, read as the code
// point of the same number, with quotes, backslashes and unprintable characters escaped.
std::string quoteChar(unsigned char c) {
  std::string out = "'";
  switch (c) {
    case '\'':
      out += "\\'";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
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
    case '\v':
      out += "\\v";
      break;
    default: {
      if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        text::AppendHex(out, c, 2);
      } else if (c < 0x7F) {
        out += static_cast<char>(c);
      } else if (c < 0xA1 || c == 0xAD) {  // C1 controls, no-break space, soft hyphen
        out += "\\u00";
        text::AppendHex(out, c, 2);
      } else {
        text::AppendUtf8(out, c);
      }
      break;
    }
  }
  out += '\'';
  return out;
}

// A stack whose first `Inline` entries need no allocation: most documents are shallow.
template <typename T, size_t Inline>
class InlineStack {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T top() const { return size_ <= Inline ? inline_[size_ - 1] : overflow_.back(); }
  void push(T value) {
    if (size_ < Inline) {
      inline_[size_] = value;
    } else {
      overflow_.push_back(value);
    }
    ++size_;
  }
  void pop() {
    --size_;
    if (size_ >= Inline) overflow_.pop_back();
  }

 private:
  std::array<T, Inline> inline_{};
  std::vector<T> overflow_;
  size_t size_ = 0;
};

// Walks one JSON value and reports it to a sink as events. Syntax is checked here and only
// here; a sink sees only well-formed text and records its own (type) problems.
//
// Sink events: BeginObject(), EndObject(), BeginArray(), EndArray(), Key(raw, plain),
// String(raw, plain), Number(text), Bool(b), Null(). `raw` is a string literal's body as written;
// `plain` says it holds no escapes and no byte from 0x80 on, so that it is its own value.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  template <typename Sink>
  bool Walk(Sink& sink);

  std::string& error() { return error_; }

 private:
  enum class State { Value, ValueOrEnd, Key, KeyOrEnd, AfterValue };

  bool atEnd() const { return pos_ == text_.size(); }
  char cur() const { return text_[pos_]; }
  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_]))
      ++pos_;
  }

  bool unexpectedEnd() {
    error_ = "unexpected EOF";
    return false;
  }
  bool invalid(char c, std::string_view context) {
    error_ = "invalid character ";
    error_ += quoteChar(static_cast<unsigned char>(c));
    error_ += ' ';
    error_ += context;
    return false;
  }

  bool scanString(std::string_view& raw, bool& plain);
  bool scanNumber(std::string_view& number);
  bool scanLiteral(std::string_view literal);

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

bool Scanner::scanString(std::string_view& raw, bool& plain) {
  ++pos_;  // the opening quote
  const size_t start = pos_;
  plain = true;
  for (;;) {
    while (pos_ < text_.size()) {
      const std::uint8_t cls = kStringClass[static_cast<unsigned char>(text_[pos_])];
      if (cls == 1) break;
      if (cls == 2) plain = false;
      ++pos_;
    }
    if (atEnd()) return unexpectedEnd();
    const char c = cur();
    if (c == '"') {
      raw = text_.substr(start, pos_ - start);
      ++pos_;
      return true;
    }
    if (c != '\\') return invalid(c, "in string literal");
    plain = false;
    ++pos_;
    if (atEnd()) return unexpectedEnd();
    switch (cur()) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++pos_;
        break;
      case 'u':
        ++pos_;
        for (int i = 0; i < 4; ++i, ++pos_) {
          if (atEnd()) return unexpectedEnd();
          if (hexValue(cur()) < 0) return invalid(cur(), "in \\u hexadecimal character escape");
        }
        break;
      default:
        return invalid(cur(), "in string escape code");
    }
  }
}

bool Scanner::scanNumber(std::string_view& number) {
  const size_t start = pos_;
  if (cur() == '-') {
    ++pos_;
    if (atEnd()) return unexpectedEnd();
    if (!isDigit(cur())) return invalid(cur(), "in numeric literal");
  }
  if (cur() == '0') {
    ++pos_;
  } else {
    while (!atEnd() && isDigit(cur()))
      ++pos_;
  }
  if (!atEnd() && cur() == '.') {
    ++pos_;
    if (atEnd()) return unexpectedEnd();
    if (!isDigit(cur())) return invalid(cur(), "after decimal point in numeric literal");
    while (!atEnd() && isDigit(cur()))
      ++pos_;
  }
  if (!atEnd() && (cur() == 'e' || cur() == 'E')) {
    ++pos_;
    if (atEnd()) return unexpectedEnd();
    if (cur() == '+' || cur() == '-') {
      ++pos_;
      if (atEnd()) return unexpectedEnd();
    }
    if (!isDigit(cur())) return invalid(cur(), "in exponent of numeric literal");
    while (!atEnd() && isDigit(cur()))
      ++pos_;
  }
  number = text_.substr(start, pos_ - start);
  return true;
}

bool Scanner::scanLiteral(std::string_view literal) {
  ++pos_;  // the first letter, already matched
  for (size_t i = 1; i < literal.size(); ++i, ++pos_) {
    if (atEnd()) return unexpectedEnd();
    if (cur() != literal[i]) {
      std::string context = "in literal ";
      context += literal;
      context += " (expecting '";
      context += literal[i];
      context += "')";
      return invalid(cur(), context);
    }
  }
  return true;
}

template <typename Sink>
bool Scanner::Walk(Sink& sink) {
  skipSpace();
  if (atEnd()) {
    error_ = "EOF";
    return false;
  }
  InlineStack<bool, 64> open;  // true for an object
  State state = State::Value;
  for (;;) {
    switch (state) {
      case State::Value:
      case State::ValueOrEnd: {
        skipSpace();
        if (atEnd()) return unexpectedEnd();
        const char c = cur();
        switch (c) {
          case '{':
          case '[':
            if (open.size() >= kMaxDepth) return invalid(c, "exceeded max depth");
            ++pos_;
            open.push(c == '{');
            if (c == '{') {
              sink.BeginObject();
              state = State::KeyOrEnd;
            } else {
              sink.BeginArray();
              state = State::ValueOrEnd;
            }
            continue;
          case '"': {
            std::string_view raw;
            bool plain = false;
            if (!scanString(raw, plain)) return false;
            sink.String(raw, plain);
            break;
          }
          case 't':
            if (!scanLiteral("true")) return false;
            sink.Bool(true);
            break;
          case 'f':
            if (!scanLiteral("false")) return false;
            sink.Bool(false);
            break;
          case 'n':
            if (!scanLiteral("null")) return false;
            sink.Null();
            break;
          case ']':
            if (state != State::ValueOrEnd) return invalid(c, "looking for beginning of value");
            ++pos_;
            open.pop();
            sink.EndArray();
            break;
          default: {
            if (c != '-' && !isDigit(c)) return invalid(c, "looking for beginning of value");
            std::string_view number;
            if (!scanNumber(number)) return false;
            sink.Number(number);
            break;
          }
        }
        state = State::AfterValue;
        continue;
      }
      case State::KeyOrEnd:
      case State::Key: {
        skipSpace();
        if (atEnd()) return unexpectedEnd();
        if (cur() == '}' && state == State::KeyOrEnd) {
          ++pos_;
          open.pop();
          sink.EndObject();
          state = State::AfterValue;
          continue;
        }
        if (cur() != '"') return invalid(cur(), "looking for beginning of object key string");
        std::string_view raw;
        bool plain = false;
        if (!scanString(raw, plain)) return false;
        skipSpace();
        if (atEnd()) return unexpectedEnd();
        if (cur() != ':') return invalid(cur(), "after object key");
        ++pos_;
        sink.Key(raw, plain);
        state = State::Value;
        continue;
      }
      case State::AfterValue: {
        // The first complete value ends the walk; nothing after it is looked at.
        if (open.empty()) return true;
        skipSpace();
        if (atEnd()) return unexpectedEnd();
        const char c = cur();
        if (open.top()) {
          if (c == ',') {
            state = State::Key;
          } else if (c == '}') {
            open.pop();
            sink.EndObject();
          } else {
            return invalid(c, "after object key:value pair");
          }
        } else {
          if (c == ',') {
            state = State::Value;
          } else if (c == ']') {
            open.pop();
            sink.EndArray();
          } else {
            return invalid(c, "after array element");
          }
        }
        ++pos_;
        continue;
      }
    }
  }
}

// Reads a number literal as a double. Out-of-range literals are told apart by strtod: overflow
// fails, underflow gives zero or a subnormal value as the nearest double.
bool parseDouble(std::string_view number, double& out) {
  // A plain integer of up to 15 digits is exact as a double: no need for the general conversion.
  const bool negative = !number.empty() && number[0] == '-';
  const size_t digits = number.size() - (negative ? 1 : 0);
  if (digits > 0 && digits <= 15) {
    std::int64_t whole = 0;
    size_t i = negative ? 1 : 0;
    for (; i < number.size() && isDigit(number[i]); ++i)
      whole = whole * 10 + (number[i] - '0');
    if (i == number.size()) {
      const double magnitude = static_cast<double>(whole);
      out = negative ? -magnitude : magnitude;  // "-0" stays negative zero
      return true;
    }
  }
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
  if (ec == std::errc() && end == number.data() + number.size()) return true;
  if (ec != std::errc::result_out_of_range) return false;
  const std::string copy(number);
  out = std::strtod(copy.c_str(), nullptr);
  return std::isfinite(out);
}

std::string mismatchText(std::string_view kind, std::string_view number, std::string_view typeName,
                         std::string_view key, std::string_view expected) {
  std::string text = "cannot decode ";
  text += kind;
  if (!number.empty()) {
    text += ' ';
    text += number;
  }
  if (key.empty()) {
    text += " into a value of type ";
    text += typeName;
    return text;
  }
  text += " into field ";
  text += typeName;
  text += '.';
  text += key;
  text += " of type ";
  text += expected;
  return text;
}

// Builds a Value tree. Containers under construction are reached by pointers into their
// parents, which stay valid because only the innermost open container grows. A member's name is
// held until its value arrives, which is always the next event.
class ValueSink {
 public:
  void BeginObject() { open(Value(Value::Object{})); }
  void BeginArray() { open(Value(Value::Array{})); }
  void EndObject() { open_.pop(); }
  void EndArray() { open_.pop(); }
  void Key(std::string_view raw, bool plain) {
    if (plain) {
      key_.assign(raw);
    } else {
      key_.clear();
      appendUnescaped(key_, raw);
    }
  }
  void String(std::string_view raw, bool plain) {
    if (plain) {
      place(Value(std::string(raw)));
      return;
    }
    std::string text;
    appendUnescaped(text, raw);
    place(Value(std::move(text)));
  }
  void Number(std::string_view number) {
    double d = 0;
    if (!parseDouble(number, d) && error_.empty()) {
      error_ = mismatchText("number", number, "double", "", "");
    }
    place(Value(d));
  }
  void Bool(bool b) { place(Value(b)); }
  void Null() { place(Value()); }

  Value& Root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  Value* place(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* parent = open_.top();
    if (parent->IsArray()) {
      parent->AsArray().push_back(std::move(v));
      return &parent->AsArray().back();
    }
    // Members usually arrive in order (the writer sorts them), which the hint makes O(1); a
    // repeated name keeps its last value.
    Value::Object& members = parent->AsObject();
    return &members.insert_or_assign(members.end(), std::move(key_), std::move(v))->second;
  }
  void open(Value container) { open_.push(place(std::move(container))); }

  Value root_;
  InlineStack<Value*, 16> open_;
  std::string key_;
  std::string error_;
};

// ASCII case-insensitive comparison of a member name with a field key, extended by the two
// non-ASCII code points that simple case folding maps onto ASCII letters: U+017F (long s) folds
// to s and U+212A (Kelvin sign) to k. Keys are ASCII (the field tables check it).
bool equalFoldKey(std::string_view name, std::string_view key) {
  size_t i = 0;
  for (char k : key) {
    if (i == name.size()) return false;
    const char lowerKey = (k >= 'A' && k <= 'Z') ? static_cast<char>(k + 32) : k;
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      const char lower = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
      if (lower != lowerKey) return false;
      ++i;
      continue;
    }
    char32_t cp = 0;
    const int len = text::DecodeUtf8(name.substr(i), cp);
    if (len == 0) return false;
    if (!((cp == 0x17F && lowerKey == 's') || (cp == 0x212A && lowerKey == 'k'))) return false;
    i += static_cast<size_t>(len);
  }
  return i == name.size();
}

bool parseInt64(std::string_view number, std::int64_t& out) {
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
  return ec == std::errc() && end == number.data() + number.size();
}

// Fills a record's fields from the members of a top-level object; everything deeper is only
// walked over.
class RecordSink {
 public:
  RecordSink(const RecordSchema& schema, void* record) : schema_(schema), record_(record) {}

  void BeginObject() { enter("object"); }
  void BeginArray() { enter("array"); }
  void EndObject() { leave(); }
  void EndArray() { leave(); }

  void Key(std::string_view raw, bool plain) {
    if (depth_ != 1 || !topIsObject_) return;
    std::string_view name = raw;
    if (!plain) {
      scratch_.clear();
      appendUnescaped(scratch_, raw);
      name = scratch_;
    }
    field_ = nullptr;
    for (size_t i = 0; i < schema_.count; ++i) {
      if (schema_.slots[i].key == name) {
        field_ = &schema_.slots[i];
        return;
      }
    }
    for (size_t i = 0; i < schema_.count; ++i) {
      if (equalFoldKey(name, schema_.slots[i].key)) {
        field_ = &schema_.slots[i];
        return;
      }
    }
  }

  void String(std::string_view raw, bool plain) {
    const FieldSlot* slot = take("string");
    if (slot == nullptr) return;
    std::string* text = nullptr;
    if (slot->type == FieldType::OptionalString) {
      text = &optional(*slot, true).emplace();
    } else if (slot->type == FieldType::String) {
      text = static_cast<std::string*>(slot->member(record_));
    } else {
      return mismatch(*slot, "string", "");
    }
    auto& target = *text;
    if (plain) {
      target.assign(raw);
    } else {
      target.clear();
      appendUnescaped(target, raw);
    }
  }

  void Number(std::string_view number) {
    const FieldSlot* slot = take("number");
    if (slot == nullptr) return;
    switch (slot->type) {
      case FieldType::OptionalString:
        optional(*slot, false).reset();
        return;
      case FieldType::Int64: {
        std::int64_t value = 0;
        if (!parseInt64(number, value)) return mismatch(*slot, "number", number);
        *static_cast<std::int64_t*>(slot->member(record_)) = value;
        return;
      }
      case FieldType::Double: {
        double value = 0;
        if (!parseDouble(number, value)) return mismatch(*slot, "number", number);
        *static_cast<double*>(slot->member(record_)) = value;
        return;
      }
      default:
        return mismatch(*slot, "number", "");
    }
  }

  void Bool(bool b) {
    const FieldSlot* slot = take("bool");
    if (slot == nullptr) return;
    if (slot->type == FieldType::OptionalString) {
      optional(*slot, false).reset();
      return;
    }
    if (slot->type != FieldType::Bool) return mismatch(*slot, "bool", "");
    *static_cast<bool*>(slot->member(record_)) = b;
  }

  void Null() {
    // A null member leaves its field as it is, unless the field is optional; a top-level null
    // changes nothing.
    if (depth_ != 1) return;
    if (field_ != nullptr && field_->type == FieldType::OptionalString) {
      optional(*field_, true).reset();
    }
    field_ = nullptr;
  }

  const std::string& error() const { return error_; }
  // The first optional text member whose last value was neither text nor null.
  const FieldSlot* NotText() const {
    for (size_t i = 0; i < schema_.count; ++i) {
      if (notText_ & (std::uint64_t{1} << i)) return &schema_.slots[i];
    }
    return nullptr;
  }

 private:
  void enter(std::string_view kind) {
    if (depth_ == 0) {
      if (kind == "object") {
        topIsObject_ = true;
      } else {
        topMismatch(kind);
      }
    } else if (depth_ == 1 && field_ != nullptr) {
      if (field_->type == FieldType::OptionalString) {
        optional(*field_, false).reset();
      } else {
        mismatch(*field_, kind, "");
      }
      field_ = nullptr;
    }
    ++depth_;
  }
  void leave() { --depth_; }

  // The field a scalar at this position goes to, if any.
  const FieldSlot* take(std::string_view kind) {
    if (depth_ == 0) {
      topMismatch(kind);
      return nullptr;
    }
    if (depth_ != 1 || !topIsObject_) return nullptr;
    const FieldSlot* slot = field_;
    field_ = nullptr;
    return slot;
  }

  void topMismatch(std::string_view kind) {
    if (error_.empty()) error_ = mismatchText(kind, "", schema_.typeName, "", "");
  }
  // An optional text member, noted as holding text (or null) or not.
  std::optional<std::string>& optional(const FieldSlot& slot, bool text) {
    const std::uint64_t bit = std::uint64_t{1} << (&slot - schema_.slots);
    notText_ = text ? notText_ & ~bit : notText_ | bit;
    return *static_cast<std::optional<std::string>*>(slot.member(record_));
  }
  void mismatch(const FieldSlot& slot, std::string_view kind, std::string_view number) {
    if (error_.empty()) {
      error_ = mismatchText(kind, number, schema_.typeName, slot.key, FieldTypeName(slot.type));
    }
  }

  const RecordSchema& schema_;
  void* record_;
  size_t depth_ = 0;
  bool topIsObject_ = false;
  const FieldSlot* field_ = nullptr;
  std::uint64_t notText_ = 0;  // one bit per slot (see kMaxRecordFields)
  std::string scratch_;
  std::string error_;
};

}  // namespace

const base::Error ErrNotText = base::Error::New("an optional member holds neither text nor null");

base::Result<Value> Decode(std::string_view text) {
  Scanner scanner(text);
  ValueSink sink;
  if (!scanner.Walk(sink)) return base::Error::New(std::move(scanner.error()));
  if (!sink.error().empty()) return base::Error::New(sink.error());
  return std::move(sink.Root());
}

base::Result<void> DecodeRecord(std::string_view text, const RecordSchema& schema, void* record) {
  Scanner scanner(text);
  RecordSink sink(schema, record);
  if (!scanner.Walk(sink)) return base::Error::New(std::move(scanner.error()));
  if (!sink.error().empty()) return base::Error::New(sink.error());
  if (const FieldSlot* slot = sink.NotText()) {
    return base::Error::Wrap(std::string(slot->key) + ": ", ErrNotText);
  }
  return {};
}

}  // namespace quorrel::json
