#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/base/result.hpp"
#include "platform/json/binder.hpp"
#include "platform/json/decoder.hpp"
#include "platform/json/fields.hpp"

namespace quorrel::json {

// A record that can be bound: a field table and a type name for messages.
template <typename T>
concept BindableRecord = Record<T> && requires {
  { T::kTypeName } -> std::convertible_to<std::string_view>;
};

namespace detail {

template <typename M>
constexpr FieldType FieldTypeOf() {
  if constexpr (std::is_same_v<M, std::string>) {
    return FieldType::String;
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    return FieldType::OptionalString;
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    return FieldType::Int64;
  } else if constexpr (std::is_same_v<M, bool>) {
    return FieldType::Bool;
  } else if constexpr (std::is_same_v<M, double>) {
    return FieldType::Double;
  } else {
    static_assert(kAlwaysFalse<M>,
                  "a bound field is std::string, std::optional<std::string>, std::int64_t, bool "
                  "or double");
  }
}

template <typename R, std::size_t I>
constexpr FieldSlot SlotOf() {
  constexpr auto kField = std::get<I>(kFieldsOf<R>);
  using M = typename std::remove_cv_t<decltype(kField)>::Member;
  return FieldSlot{kField.name,
                   kField.key,
                   FieldTypeOf<M>(),
                   [](void* record) -> void* {
                     return &(static_cast<R*>(record)->*(std::get<I>(kFieldsOf<R>).member));
                   },
                   kField.rules,
                   kField.ruleCount};
}

template <typename R>
struct SchemaOf {
  static constexpr auto kSlots = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldSlot, sizeof...(I)>{SlotOf<R, I>()...};
  }
  (std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(kFieldsOf<R>)>>>{});
  static_assert(kSlots.size() <= kMaxRecordFields, "too many fields in one bound record");
  static constexpr RecordSchema kSchema{R::kTypeName, kSlots.data(), kSlots.size()};
};

}  // namespace detail

// Decodes the first JSON value of `text` into `record` (see DecodeRecord).
template <BindableRecord R>
base::Result<void> DecodeInto(std::string_view text, R& record) {
  return DecodeRecord(text, detail::SchemaOf<R>::kSchema, &record);
}

// Checks `record` against the rules of its field table (see ValidateRecord).
template <BindableRecord R>
base::Result<void> Validate(const R& record) {
  return ValidateRecord(detail::SchemaOf<R>::kSchema, &record);
}

// Decodes a request body into `record` and validates it; the error's text is what the client is
// told. No body at all gives "invalid request". An optional member holding something other than
// text fails only once the rest has decoded and validated, with an error that Is(ErrNotText),
// so that the caller can answer it in its own words.
template <BindableRecord R>
base::Result<void> Bind(std::optional<std::string_view> body, R& record) {
  if (!body) return base::Error::New("invalid request");
  auto decoded = DecodeInto(*body, record);
  if (!decoded && !decoded.error().Is(ErrNotText)) return decoded;
  if (auto valid = Validate(record); !valid) return valid;
  return decoded;
}

}  // namespace quorrel::json
