/*
 * Carries either a function's outcome or an Error back to its caller, with implicit constructors
 * so that either can be returned directly. Callers test ok() or the bool conversion first, then
 * read the value or error(). Reading the wrong side fails an assert where asserts are enabled.
 */
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/base/error.hpp"

namespace quorrel::base {

// Result<T> holds either a value or an Error, in the manner of std::expected<T, Error>.
// Result<void> holds nothing on success.
template <typename T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "Result<Error> is ambiguous");

 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  // Accepts anything T can be built from, such as a string literal for Result<std::string>. The
  // exclusions leave T, Error and Result itself to the other constructors, so copying a Result
  // never tries to build a T from it.
  template <typename U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
           !std::is_same_v<std::remove_cvref_t<U>, Error> &&
           !std::is_same_v<std::remove_cvref_t<U>, Result>) Result(U&& value)
      : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return assertOk(), std::get<0>(state_); }
  const T& value() const& { return assertOk(), std::get<0>(state_); }
  // Gives a reference into the expiring Result, not a new T, so the value must be moved out before
  // that Result is destroyed.
  T&& value() && { return assertOk(), std::get<0>(std::move(state_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  void assertOk() const { assert(ok()); }
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // No stored error means success, so `return {};` reports it.
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

}  // namespace quorrel::base
