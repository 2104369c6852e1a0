#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/error.hpp"

namespace quorrel::format {

// One argument of Print or Printf, captured by reference to its text: an Arg must not outlive
// the expression it was made in.
class Arg {
 public:
  // Char is a single character, printed as text.
  enum class Kind { Text, Char, Int, Uint, Float, Bool, Error };

  Arg(std::string_view text) : kind_(Kind::Text), text_(text) {}         // NOLINT: implicit
  Arg(const std::string& text) : kind_(Kind::Text), text_(text) {}       // NOLINT: implicit
  Arg(const char* text) : kind_(Kind::Text), text_(text ? text : "") {}  // NOLINT: implicit
  Arg(char c) : kind_(Kind::Char), c_(c) {}                              // NOLINT: implicit
  Arg(bool b) : kind_(Kind::Bool), b_(b) {}                              // NOLINT: implicit
  template <std::signed_integral T>
  requires(!std::same_as<T, char>) Arg(T v) : kind_(Kind::Int), i_(v) {}  // NOLINT: implicit
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Arg(T v)  // NOLINT: implicit
      : kind_(Kind::Uint), u_(v) {}
  template <std::floating_point T>
  Arg(T v) : kind_(Kind::Float), f_(static_cast<double>(v)) {}           // NOLINT: implicit
  Arg(const base::Error& e) : kind_(Kind::Error), text_(e.Message()) {}  // NOLINT: implicit

  Kind kind() const { return kind_; }
  bool isText() const { return kind_ == Kind::Text || kind_ == Kind::Char; }
  // The text of a Text, Char or Error argument.
  std::string_view text() const { return kind_ == Kind::Char ? std::string_view(&c_, 1) : text_; }
  std::int64_t intValue() const { return i_; }
  std::uint64_t uintValue() const { return u_; }
  double floatValue() const { return f_; }
  bool boolValue() const { return b_; }

 private:
  Kind kind_ = Kind::Text;
  std::string_view text_;
  char c_ = 0;
  union {
    std::int64_t i_ = 0;
    std::uint64_t u_;
    double f_;
    bool b_;
  };
};

// Appends the arguments' texts; a space goes between two neighbouring arguments only when
// neither of them is a text.
void AppendPrint(std::string& out, std::span<const Arg> args);

// Appends the arguments' texts, each two separated by a space.
void AppendPrintln(std::string& out, std::span<const Arg> args);

// Printf-style formatting that never reads past its arguments. Verbs: %v (any), %s (text,
// error), %d %x %X %o %b %c (integers; %x and %X also take texts), %t (bool), %f %F %e %E %g
// %G (numbers), %% ; flags "-+ 0#", a width and a precision. Widths count code points, not
// bytes. A verb that does not fit its argument writes %!verb(type=value), a missing argument
// %!verb(MISSING), surplus arguments %!(EXTRA type=value, ...), and a lone "%" at the end
// %!(NOVERB).
void AppendPrintf(std::string& out, std::string_view format, std::span<const Arg> args);

template <typename... Args>
std::string Sprint(const Args&... args) {
  const std::array<Arg, sizeof...(Args)> list{Arg(args)...};
  std::string out;
  AppendPrint(out, list);
  return out;
}

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const std::array<Arg, sizeof...(Args)> list{Arg(args)...};
  std::string out;
  AppendPrintf(out, format, list);
  return out;
}

// Appends the shortest text that reads back as the same double: plain decimal for decimal
// exponents from -4 to `largestFixedExponent`, exponent form ("1e+06", "1.5e-07") otherwise;
// "NaN", "+Inf", "-Inf".
void AppendShortestFloat(std::string& out, double value, int largestFixedExponent);

}  // namespace quorrel::format
