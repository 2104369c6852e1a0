/*
 * Appends arguments to a caller's string as text, either by their plain value or under printf
 * directives. AppendPrintf walks the format once from left to right, collects each directive's
 * flags, width and precision, and hands them with the next argument to appendFormatted, which
 * picks a conversion by the argument's kind and pads the result afterwards. A verb that does not
 * fit is refused before anything is written, so appendBadVerb can put its marker in the same
 * place. AppendPrint and AppendPrintln take no directives and go straight to appendValue. The
 * helpers append to the end of the string, so text already there stays in front.
 */
#include "platform/format/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/text/text.hpp"

namespace quorrel::format {
namespace {

// Widths and precisions come from our own format strings; the cap only keeps a mistaken one
// from asking for a huge buffer.
constexpr int kMaxWidth = 1000;

// One parsed directive. For the width and precision -1 means "not given", which for the precision
// differs from 0: "%f" prints six decimals, "%.0f" none.
struct Directive {
  bool minus = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  bool sharp = false;
  int width = -1;
  int precision = -1;
  char verb = 'v';
};

// The type names inside the %!verb(type=value) and %!(EXTRA ...) markers, so "%d" given the text
// hi yields %!d(string=hi).
std::string_view typeName(const Arg& arg) {
  switch (arg.kind()) {
    case Arg::Kind::Text:
      return "string";
    case Arg::Kind::Char:
      return "char";
    case Arg::Kind::Int:
      return "int";
    case Arg::Kind::Uint:
      return "uint";
    case Arg::Kind::Float:
      return "float64";
    case Arg::Kind::Bool:
      return "bool";
    case Arg::Kind::Error:
      return "error";
  }
  return "?";
}

void appendUnsigned(std::string& out, std::uint64_t value, int base, bool upper) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, base);
  (void)ec;  // 64 bytes hold any 64-bit value in any base
  // std::to_chars writes letter digits in lower case only, so %X converts them afterwards.
  if (upper) {
    for (char* p = buf; p != end; ++p) {
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
  }
  out.append(buf, end);
}

}  // namespace

// Formats in exponent form first and reads the exponent back from that text to choose the final
// form. With a limit of 20, 1234567 gives "1.234567e+06", so the exponent is 6 and the value is
// written again as "1234567"; with a limit of 5 the first text would stand.
void AppendShortestFloat(std::string& out, double value, int largestFixedExponent) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(sci.ptr - buf));
  int exponent = 0;
  auto e = text.find('e');
  // std::from_chars accepts a minus sign but not a plus, so a '+' after the 'e' has to be stepped
  // over; otherwise "e+06" would leave the exponent at 0.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  if (exponent < -4 || exponent > largestFixedExponent) {
    out += text;
    return;
  }
  // Reuses the buffer, which is fine because the exponent text is no longer needed. The 64 bytes
  // also bound the limit a caller may pass: an exponent of 20 takes 21 digits and a sign.
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.append(buf, fixed.ptr);
}

namespace {

// The %v form: 1e20 is still written out in full, 1e21 becomes "1e+21".
void appendShortestFloat(std::string& out, double value) {
  AppendShortestFloat(out, value, 20);
}

// printf for one floating-point verb; the flags that matter to the C library are passed on,
// the width is applied by the caller.
void appendCFloat(std::string& out, double value, const Directive& directive) {
  // NaN and infinities take the spelling used by %v rather than the C library's "nan" and "inf".
  if (!std::isfinite(value)) {
    appendShortestFloat(out, value);
    return;
  }
  char format[16];
  char* f = format;
  *f++ = '%';
  if (directive.plus) *f++ = '+';
  if (directive.space) *f++ = ' ';
  if (directive.sharp) *f++ = '#';
  *f++ = '.';
  *f++ = '*';
  *f++ = directive.verb;
  *f = '\0';
  // Six is printf's own default. It has to be passed explicitly because the format built above
  // contains ".*", which takes the precision as an argument.
  int precision = directive.precision < 0 ? 6 : directive.precision;
  // The first call only measures. The second needs room for the terminating null as well, hence
  // the extra byte, which the last resize cuts off again.
  int n = std::snprintf(nullptr, 0, format, precision, value);
  if (n <= 0) return;
  size_t start = out.size();
  out.resize(start + static_cast<size_t>(n) + 1);
  std::snprintf(out.data() + start, static_cast<size_t>(n) + 1, format, precision, value);
  out.resize(start + static_cast<size_t>(n));
}

void appendCodePoint(std::string& out, std::uint64_t cp) {
  // Values beyond Unicode's range and surrogate halves have no UTF-8 form, so U+FFFD, the
  // replacement character, is written instead.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  text::AppendUtf8(out, static_cast<char32_t>(cp));
}

// The plain %v text of any argument.
void appendValue(std::string& out, const Arg& arg) {
  switch (arg.kind()) {
    case Arg::Kind::Text:
    case Arg::Kind::Char:
    case Arg::Kind::Error:
      out += arg.text();
      return;
    case Arg::Kind::Int: {
      std::int64_t v = arg.intValue();
      if (v < 0) out += '-';
      // Negating in unsigned arithmetic keeps the lowest 64-bit value defined: its magnitude,
      // 9223372036854775808, does not fit a signed 64-bit integer.
      appendUnsigned(out, v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v),
                     10, false);
      return;
    }
    case Arg::Kind::Uint:
      appendUnsigned(out, arg.uintValue(), 10, false);
      return;
    case Arg::Kind::Float:
      appendShortestFloat(out, arg.floatValue());
      return;
    case Arg::Kind::Bool:
      out += arg.boolValue() ? "true" : "false";
      return;
  }
}

// Digits of an integer verb: sign, base prefix, digits padded to the precision.
bool appendInteger(std::string& out, const Arg& arg, const Directive& directive,
                   size_t& digitsStart) {
  bool negative = false;
  std::uint64_t magnitude = 0;
  if (arg.kind() == Arg::Kind::Int) {
    negative = arg.intValue() < 0;
    magnitude = negative ? 0 - static_cast<std::uint64_t>(arg.intValue())
                         : static_cast<std::uint64_t>(arg.intValue());
  } else {
    magnitude = arg.uintValue();
  }
  if (directive.verb == 'c') {
    // A negative number is no code point. Without this check its magnitude would be used, and -65
    // would print as "A".
    appendCodePoint(out, negative ? 0xFFFD : magnitude);
    digitsStart = out.size();
    return true;
  }
  int base = 10;
  std::string_view prefix;
  switch (directive.verb) {
    case 'v':
    case 'd':
      break;
    case 'x':
      base = 16;
      prefix = directive.sharp ? "0x" : "";
      break;
    case 'X':
      base = 16;
      prefix = directive.sharp ? "0X" : "";
      break;
    case 'o':
      base = 8;
      prefix = directive.sharp ? "0" : "";
      break;
    case 'b':
      base = 2;
      prefix = directive.sharp ? "0b" : "";
      break;
    default:
      // Returns before the sign or prefix is written, which lets appendFormatted report a misfit
      // with the output untouched.
      return false;
  }
  if (negative) {
    out += '-';
  } else if (directive.plus) {
    out += '+';
  } else if (directive.space) {
    out += ' ';
  }
  out += prefix;
  // Remembered so that the caller can put padding zeros after the sign and prefix: 255 under
  // "%#06x" is "0xff" first and "0x00ff" once padded.
  digitsStart = out.size();
  std::string digits;
  appendUnsigned(digits, magnitude, base, directive.verb == 'X');
  // The digits are built apart because their count must be known before the leading zeros go out:
  // 7 under "%+.3d" becomes "+007". The sign and prefix do not count towards the precision.
  if (directive.precision >= 0 && static_cast<int>(digits.size()) < directive.precision) {
    out.append(static_cast<size_t>(directive.precision) - digits.size(), '0');
  }
  // As in C, a zero with an explicit precision of 0 has no digits; a sign, prefix or width still
  // applies.
  if (!(directive.precision == 0 && magnitude == 0)) out += digits;
  return true;
}

// Two digits for each byte, not each code point. The loop variable is unsigned so that bytes from
// 0x80 up do not give a negative index.
void appendHexBytes(std::string& out, std::string_view text, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
}

// Cuts between code points, so a precision never splits a UTF-8 sequence: a two-byte letter counts
// once. A byte that does not decode counts as one and advances by one, which keeps the loop moving
// on malformed text.
std::string_view truncateCodePoints(std::string_view text, int count) {
  size_t i = 0;
  for (int seen = 0; i < text.size() && seen < count; ++seen) {
    char32_t cp = 0;
    int len = text::DecodeUtf8(text.substr(i), cp);
    i += len > 0 ? static_cast<size_t>(len) : 1;
  }
  return text.substr(0, i);
}

void appendBadVerb(std::string& out, const Arg& arg, char verb) {
  out += "%!";
  out += verb;
  out += '(';
  out += typeName(arg);
  out += '=';
  appendValue(out, arg);
  out += ')';
}

// Formats one argument into `out`, padded to the width. Returns false when the verb does not
// fit the argument (nothing is appended then).
bool appendFormatted(std::string& out, const Arg& arg, const Directive& directive) {
  const size_t start = out.size();
  size_t zeroPadAt = std::string::npos;  // where zeros go when the "0" flag pads a number
  switch (arg.kind()) {
    case Arg::Kind::Text:
    case Arg::Kind::Char:
    case Arg::Kind::Error:
      if (directive.verb == 'c' && arg.kind() == Arg::Kind::Char) {
        out += arg.text();
      } else if (directive.verb == 'v' || directive.verb == 's') {
        // For texts the precision is a maximum length; without one the text goes out whole.
        out += directive.precision >= 0 ? truncateCodePoints(arg.text(), directive.precision)
                                        : arg.text();
      } else if (directive.verb == 'x' || directive.verb == 'X') {
        appendHexBytes(out, arg.text(), directive.verb == 'X');
      } else {
        return false;
      }
      break;
    case Arg::Kind::Bool:
      if (directive.verb != 'v' && directive.verb != 't') return false;
      out += arg.boolValue() ? "true" : "false";
      break;
    case Arg::Kind::Int:
    case Arg::Kind::Uint: {
      size_t digitsStart = 0;
      if (!appendInteger(out, arg, directive, digitsStart)) return false;
      // An explicit precision switches the "0" flag off for integers: 7 under "%06.3d" is padded
      // with spaces to "   007".
      if (directive.precision < 0) zeroPadAt = digitsStart;
      break;
    }
    case Arg::Kind::Float: {
      double v = arg.floatValue();
      switch (directive.verb) {
        case 'v':
          // With a precision %v acts as %g, so 3.14159 under "%.3v" is "3.14"; without one it is
          // the shortest exact text.
          if (directive.precision >= 0) {
            Directive g = directive;
            g.verb = 'g';
            appendCFloat(out, v, g);
          } else {
            if (directive.plus && !std::signbit(v) && !std::isnan(v)) out += '+';
            appendShortestFloat(out, v);
          }
          break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
          appendCFloat(out, v, directive);
          break;
        default:
          return false;
      }
      // Zeros belong between the sign and the digits: -0.5 under "%06.1f" becomes "-000.5". NaN
      // and infinities keep the unset position and are padded with spaces.
      if (std::isfinite(v)) {
        zeroPadAt = start;
        if (out.size() > start && (out[start] == '-' || out[start] == '+' || out[start] == ' '))
          ++zeroPadAt;
      }
      break;
    }
  }
  // Measured from where this argument began, so earlier output does not count towards the width.
  const size_t length = text::CountCodePoints(std::string_view(out).substr(start));
  if (directive.width > 0 && length < static_cast<size_t>(directive.width)) {
    const size_t pad = static_cast<size_t>(directive.width) - length;
    // Checked first, so "-" wins over "0"; zeros on the right would change a number's value.
    if (directive.minus) {
      out.append(pad, ' ');
    } else if (directive.zero && zeroPadAt != std::string::npos) {
      out.insert(zeroPadAt, pad, '0');
    } else {
      out.insert(start, pad, ' ');
    }
  }
  return true;
}

// Reads a decimal number at `i`, capped; returns -1 when there are no digits.
int readNumber(std::string_view format, size_t& i) {
  int value = -1;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    int digit = format[i] - '0';
    // Capped at every digit, so a long run of digits cannot overflow the int.
    value = value < 0 ? digit : std::min(kMaxWidth, value * 10 + digit);
    ++i;
  }
  return value;
}

}  // namespace

void AppendPrint(std::string& out, std::span<const Arg> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // An Error is not a text here: "a", 1, 2 gives "a1 2", while an error followed by a number
    // gets a space.
    if (i > 0 && !args[i - 1].isText() && !args[i].isText()) out += ' ';
    appendValue(out, args[i]);
  }
}

void AppendPrintln(std::string& out, std::span<const Arg> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    appendValue(out, args[i]);
  }
}

void AppendPrintf(std::string& out, std::string_view format, std::span<const Arg> args) {
  size_t next = 0;  // the next argument to use
  size_t i = 0;
  while (i < format.size()) {
    size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      out += format.substr(i);
      break;
    }
    out += format.substr(i, percent - i);
    i = percent + 1;

    Directive directive;
    // Flags may come in any order and repeat. The first other character ends the loop through
    // "continue", which skips the increment and leaves that character for the width.
    for (bool more = true; more && i < format.size();) {
      switch (format[i]) {
        case '-':
          directive.minus = true;
          break;
        case '+':
          directive.plus = true;
          break;
        case ' ':
          directive.space = true;
          break;
        case '0':
          directive.zero = true;
          break;
        case '#':
          directive.sharp = true;
          break;
        default:
          more = false;
          continue;
      }
      ++i;
    }
    directive.width = readNumber(format, i);
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A point without digits means precision 0, as in "%.f".
      directive.precision = std::max(0, readNumber(format, i));
    }
    // Reached by a lone "%" and also by an unfinished directive such as "%-5". Arguments not yet
    // used are still listed after the loop.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    directive.verb = format[i++];
    // "%%" takes no argument, and any flags or width before the second "%" are dropped.
    if (directive.verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += directive.verb;
      out += "(MISSING)";
      continue;
    }
    // The argument is used up even when the verb does not fit, so the verbs after it stay matched
    // to their own arguments.
    const Arg& arg = args[next++];
    if (!appendFormatted(out, arg, directive)) appendBadVerb(out, arg, directive.verb);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += typeName(args[k]);
      out += '=';
      appendValue(out, args[k]);
    }
    out += ')';
  }
}

}  // namespace quorrel::format
