/*
 * Builds JSON text by appending tokens to one string, with the flag needComma_ deciding whether
 * the next token gets a comma in front. Opening a container or writing a key clears the flag,
 * while finishing a value or container sets it, so the streaming calls need no nesting stack.
 * Write replays a Value tree through those same calls. The first failure is kept while later calls
 * may still append, so ok() has to be checked before the text is used.
 */
#include "platform/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "platform/json/string_writer.hpp"
#include "platform/json/value.hpp"
#include "platform/timeutil/zoned_time.hpp"

namespace quorrel::json {

void Writer::BeginObject() {
  separate();
  out_ += '{';
  needComma_ = false;
}

void Writer::EndObject() {
  out_ += '}';
  needComma_ = true;
}

void Writer::BeginArray() {
  separate();
  out_ += '[';
  needComma_ = false;
}

void Writer::EndArray() {
  out_ += ']';
  needComma_ = true;
}

void Writer::Key(std::string_view key) {
  separate();
  AppendQuoted(out_, key);
  out_ += ':';
  needComma_ = false;
}

// The text goes in verbatim, so it must already be quoted, escaped and end in the colon.
// PrepareKey leaves out the comma because that depends on where the key lands.
void Writer::PreparedKey(std::string_view prepared) {
  separate();
  out_.append(prepared);
  needComma_ = false;
}

std::string PrepareKey(std::string_view key) {
  std::string prepared;
  AppendQuoted(prepared, key);
  prepared += ':';
  return prepared;
}

void Writer::String(std::string_view text) {
  separate();
  AppendQuoted(out_, text);
  needComma_ = true;
}

namespace {

// The separating comma, when one is due, and the integer's digits, in one append.
template <typename Integer>
void appendInteger(std::string& out, bool comma, Integer value) {
  // The longest content is 21 bytes: a comma and the 20 characters of -9223372036854775808 or
  // 18446744073709551615. to_chars therefore cannot run out of room.
  char buf[24];
  char* p = buf;
  if (comma) *p++ = ',';
  p = std::to_chars(p, buf + sizeof buf, value).ptr;
  out.append(buf, p);
}

}  // namespace

void Writer::Int(std::int64_t value) {
  appendInteger(out_, needComma_, value);
  needComma_ = true;
}

void Writer::Uint(std::uint64_t value) {
  appendInteger(out_, needComma_, value);
  needComma_ = true;
}

void Writer::Double(double value) {
  if (!std::isfinite(value)) {
    Fail("unsupported value: non-finite number");
    return;
  }
  separate();
  // The shortest text that reads back as the same double.
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
  needComma_ = true;
}

void Writer::Bool(bool value) {
  separate();
  out_ += value ? "true" : "false";
  needComma_ = true;
}

void Writer::Null() {
  separate();
  out_ += "null";
  needComma_ = true;
}

void Writer::Time(const timeutil::ZonedTime& time) {
  // The three extra bytes are for the comma and the two quotes. Building the text here first
  // leaves out_ untouched when formatting fails.
  char buf[timeutil::ZonedTime::kMaxRfc3339Length + 3];
  char* p = buf;
  if (needComma_) *p++ = ',';
  *p++ = '"';
  const std::size_t length = time.FormatRfc3339(p);
  if (length == 0) {
    Fail("unsupported value: time year outside of range [0,9999]");
    return;
  }
  p += length;
  *p++ = '"';
  out_.append(buf, p);
  needComma_ = true;
}

void Writer::Write(const Value& value) {
  // Iterative, so that a deeply nested value cannot exhaust the stack.
  struct Frame {
    const Value* container;
    size_t index;
    Value::Object::const_iterator member;
  };
  std::vector<Frame> stack;
  const Value* next = &value;
  for (;;) {
    // Each pass writes at most one value, then advances the innermost open container. [1,[2]]
    // gives BeginArray, 1, BeginArray, 2, EndArray, EndArray, and the emptied stack ends the loop.
    if (next != nullptr) {
      switch (next->kind()) {
        case Value::Kind::Null:
          Null();
          break;
        case Value::Kind::Bool:
          Bool(next->AsBool());
          break;
        case Value::Kind::Number:
          Double(next->AsNumber());
          break;
        case Value::Kind::String:
          String(next->AsString());
          break;
        case Value::Kind::Array:
          BeginArray();
          stack.push_back({next, 0, {}});
          break;
        case Value::Kind::Object:
          BeginObject();
          stack.push_back({next, 0, next->AsObject().begin()});
          break;
      }
      next = nullptr;
    }
    if (stack.empty() || !ok()) return;
    Frame& top = stack.back();
    if (top.container->IsArray()) {
      const Value::Array& items = top.container->AsArray();
      if (top.index == items.size()) {
        EndArray();
        stack.pop_back();
      } else {
        // The position moves on before the child is visited, because pushing the child's frame may
        // reallocate the stack and invalidate `top`.
        next = &items[top.index++];
      }
    } else {
      if (top.member == top.container->AsObject().end()) {
        EndObject();
        stack.pop_back();
      } else {
        Key(top.member->first);
        next = &top.member->second;
        ++top.member;
      }
    }
  }
}

void Writer::Fail(std::string message) {
  // An empty message is replaced, since ok() tests failure_ for emptiness and would still report
  // success.
  if (failure_.empty()) failure_ = message.empty() ? "unsupported value" : std::move(message);
}

}  // namespace quorrel::json
