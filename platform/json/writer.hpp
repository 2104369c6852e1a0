#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorrel::timeutil {
class ZonedTime;
}

namespace quorrel::json {

class Value;

// A compact JSON writer: no blanks between tokens, strings escaped HTML-safe (AppendQuoted),
// integers in plain decimal. Commas are placed by the writer; the caller only has to pair Begin
// and End calls and give each object value a Key first.
//
// A value that has no JSON form (a non-finite double, a time outside the years 0..9999) makes
// the writer fail: it keeps the first failure's message and ok() turns false; the text written
// so far is then meaningless.
class Writer {
 public:
  Writer() = default;
  // Writes into the storage of `buffer`, whose text is dropped: a caller that encodes one value
  // after another can hand back the previous text's string and spare the growth of a new one.
  explicit Writer(std::string buffer) : out_(std::move(buffer)) { out_.clear(); }

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  // A key already in the form PrepareKey gives it: for keys written again and again.
  void PreparedKey(std::string_view prepared);

  void String(std::string_view text);
  void Int(std::int64_t value);
  void Uint(std::uint64_t value);
  void Double(double value);
  void Bool(bool value);
  void Null();
  void Time(const timeutil::ZonedTime& time);
  void Write(const Value& value);

  void Fail(std::string message);
  bool ok() const { return failure_.empty(); }
  const std::string& Failure() const { return failure_; }

  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void separate() {
    if (needComma_) out_ += ',';
  }

  std::string out_;
  std::string failure_;
  bool needComma_ = false;
};

// `key` as Key writes it: quoted, escaped and followed by the colon.
std::string PrepareKey(std::string_view key);

}  // namespace quorrel::json
