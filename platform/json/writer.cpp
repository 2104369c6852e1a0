#include "platform/json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/json/string_writer.hpp"
#include "platform/json/value.hpp"
#include "platform/timeutil/zoned_time.hpp"

namespace quorrel::json {

void Writer::grow(std::size_t n) {
  // Doubling keeps the appends amortised; the bytes past size_ are overwritten before they count.
  out_.resize(std::max({size_ + n, 2 * out_.size(), std::size_t{256}}));
}

void Writer::punctuate(char c) {
  char* p = room(2);
  if (needComma_) *p++ = ',';
  *p++ = c;
  commit(p);
}

void Writer::quoted(std::string_view text, char after) {
  const std::size_t n = text.size();
  if (IsPlainShortText(text)) {
    char* p = room(n + 4);
    if (needComma_) *p++ = ',';
    *p++ = '"';
    std::memcpy(p, text.data(), n);
    p += n;
    *p++ = '"';
    if (after != 0) *p++ = after;
    commit(p);
    return;
  }
  std::size_t i = 0;
  std::size_t limit = detail::EscapeSliceEnd(i, n);
  char* p = room(2 + detail::EscapeRoom(i, limit) + 2);
  if (needComma_) *p++ = ',';
  *p++ = '"';
  for (;;) {
    p = detail::EscapeInto(p, text, i, limit);
    if (i >= n) break;
    commit(p);
    limit = detail::EscapeSliceEnd(i, n);
    p = room(detail::EscapeRoom(i, limit) + 2);
  }
  *p++ = '"';
  if (after != 0) *p++ = after;
  commit(p);
}

void Writer::BeginObject() {
  punctuate('{');
  needComma_ = false;
}

void Writer::EndObject() {
  char* p = room(1);
  *p++ = '}';
  commit(p);
  needComma_ = true;
}

void Writer::BeginArray() {
  punctuate('[');
  needComma_ = false;
}

void Writer::EndArray() {
  char* p = room(1);
  *p++ = ']';
  commit(p);
  needComma_ = true;
}

void Writer::Key(std::string_view key) {
  quoted(key, ':');
  needComma_ = false;
}

void Writer::PreparedKey(std::string_view prepared) {
  char* p = room(prepared.size() + 1);
  if (needComma_) *p++ = ',';
  std::memcpy(p, prepared.data(), prepared.size());
  commit(p + prepared.size());
  needComma_ = false;
}

std::string PrepareKey(std::string_view key) {
  std::string prepared;
  AppendQuoted(prepared, key);
  prepared += ':';
  return prepared;
}

void Writer::String(std::string_view text) {
  quoted(text, 0);
  needComma_ = true;
}

void Writer::Int(std::int64_t value) {
  char* p = room(21);
  if (needComma_) *p++ = ',';
  commit(std::to_chars(p, p + 20, value).ptr);
  needComma_ = true;
}

void Writer::Uint(std::uint64_t value) {
  char* p = room(21);
  if (needComma_) *p++ = ',';
  commit(std::to_chars(p, p + 20, value).ptr);
  needComma_ = true;
}

void Writer::Double(double value) {
  if (!std::isfinite(value)) {
    Fail("unsupported value: non-finite number");
    return;
  }
  // The shortest text that reads back as the same double.
  constexpr std::size_t kLongest = 32;
  char* p = room(kLongest + 1);
  if (needComma_) *p++ = ',';
  commit(std::to_chars(p, p + kLongest, value).ptr);
  needComma_ = true;
}

void Writer::Bool(bool value) {
  char* p = room(6);
  if (needComma_) *p++ = ',';
  const std::string_view text = value ? "true" : "false";
  std::memcpy(p, text.data(), text.size());
  commit(p + text.size());
  needComma_ = true;
}

void Writer::Null() {
  char* p = room(5);
  if (needComma_) *p++ = ',';
  std::memcpy(p, "null", 4);
  commit(p + 4);
  needComma_ = true;
}

void Writer::Time(const timeutil::ZonedTime& time) {
  char* p = room(timeutil::ZonedTime::kMaxRfc3339Length + 3);
  if (needComma_) *p++ = ',';
  *p++ = '"';
  const std::size_t length = time.FormatRfc3339(p);
  if (length == 0) {
    Fail("unsupported value: time year outside of range [0,9999]");
    return;
  }
  p += length;
  *p++ = '"';
  commit(p);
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
  if (failure_.empty()) failure_ = message.empty() ? "unsupported value" : std::move(message);
}

}  // namespace quorrel::json
