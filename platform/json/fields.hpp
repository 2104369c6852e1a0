#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/json/schema.hpp"

namespace quorrel::json {

// A record declares its fields once, as a table returned by a static member function:
//
//   struct LoginRequest {
//     std::string Username;
//     std::string Password;
//     static constexpr std::string_view kTypeName = "LoginRequest";
//     static constexpr auto Fields() {
//       return json::Fields(json::Field("Username", "username", &LoginRequest::Username, Required),
//                           json::Field("Password", "password", &LoginRequest::Password,
//                           Required));
//     }
//   };
//
// The writer encodes the fields in table order, the decoder fills them by key, and the binder
// checks their rules in table order. A member left out of the table is never encoded.

inline constexpr Rule Required{RuleKind::Required, 0};
inline constexpr Rule Email{RuleKind::Email, 0};
constexpr Rule Min(std::uint32_t codePoints) {
  return {RuleKind::Min, codePoints};
}
constexpr Rule Max(std::uint32_t codePoints) {
  return {RuleKind::Max, codePoints};
}

template <typename R, typename M>
struct FieldSpec {
  using Record = R;
  using Member = M;
  std::string_view name;
  std::string_view key;
  M R::*member;
  std::array<Rule, kMaxRules> rules{};
  std::size_t ruleCount = 0;
};

// A table entry. Evaluated at compile time, it refuses (by not being a constant expression) a
// key that is not ASCII (member names are matched against keys by an ASCII-only case folding),
// more than kMaxRules rules, and a length or e-mail rule on a field that is not text.
template <typename R, typename M, typename... Rules>
constexpr FieldSpec<R, M> Field(std::string_view name, std::string_view key, M R::*member,
                                Rules... rules) {
  static_assert(sizeof...(Rules) <= kMaxRules, "too many rules on one field");
  for (char c : key) {
    if (static_cast<unsigned char>(c) >= 0x80) throw "a JSON key in a field table must be ASCII";
  }
  FieldSpec<R, M> field{name, key, member, {Rule(rules)...}, sizeof...(Rules)};
  for (std::size_t i = 0; i < field.ruleCount; ++i) {
    if (field.rules[i].kind != RuleKind::Required && !std::is_same_v<M, std::string>) {
      throw "min, max and email apply to text fields only";
    }
  }
  if (std::is_same_v<M, std::optional<std::string>> && field.ruleCount > 0) {
    throw "an optional field takes no rules";
  }
  return field;
}

template <typename... Specs>
constexpr auto Fields(Specs... specs) {
  return std::tuple<Specs...>(specs...);
}

// A base record's table as entries of a derived record, so that an extension encodes as one flat
// object: std::tuple_cat(InheritFields<Derived>(Base::Fields()), Fields(...)).
template <typename Derived, typename... Specs>
constexpr auto InheritFields(const std::tuple<Specs...>& base) {
  return std::apply(
      [](const auto&... field) {
        return std::tuple{FieldSpec<Derived, typename std::decay_t<decltype(field)>::Member>{
            field.name, field.key, field.member, field.rules, field.ruleCount}...};
      },
      base);
}

namespace detail {
template <typename T>
inline constexpr bool kAlwaysFalse = false;
}  // namespace detail

template <typename T>
concept Record = requires {
  T::Fields();
};

template <Record R>
inline constexpr auto kFieldsOf = R::Fields();

}  // namespace quorrel::json
