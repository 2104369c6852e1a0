#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"
#include "platform/timeutil/zoned_time.hpp"

namespace quorrel::json {

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsTextMap : std::false_type {};
template <typename T, typename C, typename A>
struct IsTextMap<std::map<std::string, T, C, A>> : std::true_type {};

// The record's keys as PrepareKey gives them, in table order, built on first use.
template <Record R>
const auto& PreparedKeysOf() {
  static const auto keys = std::apply(
      [](const auto&... field) {
        return std::array<std::string, sizeof...(field)>{PrepareKey(field.key)...};
      },
      kFieldsOf<R>);
  return keys;
}
}  // namespace detail

// Writes `v` in its JSON form: records as objects in table order, std::map<std::string, T> as an
// object in ascending byte order of its keys, vectors as arrays, an empty optional as null,
// ZonedTime as its RFC 3339 text, integers in plain decimal.
template <typename T>
void Write(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, timeutil::ZonedTime>) {
    w.Time(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    w.Write(v);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (v) {
      Write(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (detail::IsVector<T>::value) {
    w.BeginArray();
    for (const auto& item : v)
      Write(w, item);
    w.EndArray();
  } else if constexpr (detail::IsTextMap<T>::value) {
    // std::string's ordering compares bytes as unsigned values, which is the order wanted.
    w.BeginObject();
    for (const auto& [key, item] : v) {
      w.Key(key);
      Write(w, item);
    }
    w.EndObject();
  } else if constexpr (Record<T>) {
    const auto& keys = detail::PreparedKeysOf<T>();
    w.BeginObject();
    std::apply(
        [&](const auto&... field) {
          std::size_t i = 0;
          ((w.PreparedKey(keys[i++]), Write(w, v.*(field.member))), ...);
        },
        kFieldsOf<T>);
    w.EndObject();
  } else {
    static_assert(detail::kAlwaysFalse<T>, "no JSON form for this type");
  }
}

// The compact JSON text of `v`, or the writer's failure.
template <typename T>
base::Result<std::string> Encode(const T& v) {
  Writer w;
  Write(w, v);
  if (!w.ok()) return base::Error::New(w.Failure());
  return w.Take();
}

}  // namespace quorrel::json
