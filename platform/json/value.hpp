#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quorrel::json {

// A generic JSON value. Numbers are held as double; objects are maps, so their members are unique
// and kept in ascending byte order of their names (the order the writer uses for maps).
//
// Copying, destruction and comparison walk the tree without recursion, so values as deep as the
// decoder allows are safe to drop and compare.
class Value {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;

  Value() = default;
  Value(std::nullptr_t) {}       // NOLINT: implicit
  Value(bool b) : data_(b) {}    // NOLINT: implicit
  Value(double n) : data_(n) {}  // NOLINT: implicit
  template <typename N>
  requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool>) Value(N n)  // NOLINT: implicit
      : data_(static_cast<double>(n)) {}
  Value(std::string s) : data_(std::move(s)) {}         // NOLINT: implicit
  Value(std::string_view s) : data_(std::string(s)) {}  // NOLINT: implicit
  Value(const char* s) : data_(std::string(s)) {}       // NOLINT: implicit
  Value(Array items) : data_(std::move(items)) {}       // NOLINT: implicit
  Value(Object members) : data_(std::move(members)) {}  // NOLINT: implicit

  Value(const Value& other);
  // Leaves `other` null.
  Value(Value&& other) noexcept : data_(std::move(other.data_)) { other.data_.emplace<0>(); }
  Value& operator=(const Value& other);
  Value& operator=(Value&&) noexcept = default;
  ~Value();

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool IsNull() const { return kind() == Kind::Null; }
  bool IsNumber() const { return kind() == Kind::Number; }
  bool IsString() const { return kind() == Kind::String; }
  bool IsArray() const { return kind() == Kind::Array; }
  bool IsObject() const { return kind() == Kind::Object; }

  // Each accessor requires the matching kind.
  bool AsBool() const { return std::get<bool>(data_); }
  double AsNumber() const { return std::get<double>(data_); }
  const std::string& AsString() const { return std::get<std::string>(data_); }
  const Array& AsArray() const { return std::get<Array>(data_); }
  Array& AsArray() { return std::get<Array>(data_); }
  const Object& AsObject() const { return std::get<Object>(data_); }
  Object& AsObject() { return std::get<Object>(data_); }

  // The member named `key` of an object; null when absent or when this is not an object.
  const Value* Find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  // Moves the direct children into `out`, leaving this value's container empty.
  void detachChildren(std::vector<Value>& out);

  std::variant<std::monostate, bool, double, std::string, Array, Object> data_;
};

}  // namespace quorrel::json
