#include "platform/prometheus/float_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quorrel::prometheus {

void AppendFloat(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  // The shortest round-trip digits in exponent form tell which notation to use.
  const char* end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', end - buf));
  // to_chars writes no terminator: the exponent is read within the digits written, never past.
  const char* digits = e + 1 + (e[1] == '+' ? 1 : 0);
  int exponent = 0;
  std::from_chars(digits, end, exponent);
  if (exponent < -4 || exponent >= 6) {
    out.append(buf, static_cast<std::size_t>(end - buf));
    return;
  }
  const auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.append(buf, fixed.ptr);
}

std::string FormatFloat(double value) {
  std::string out;
  AppendFloat(out, value);
  return out;
}

}  // namespace quorrel::prometheus
