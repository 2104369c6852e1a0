/*
 * Turns doubles into the text of sample values and bucket bounds; FormatFloat is AppendFloat on an
 * empty string.
 */
#include "platform/prometheus/float_format.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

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
  // The shortest digits come from the exponent form; its exponent decides which form is kept.
  char buf[64];
  const auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(sci.ptr - buf));
  const std::size_t e = text.find('e');
  int exponent = 0;
  // from_chars reads a minus sign but refuses a plus, so a '+' after the 'e' is stepped over:
  // "1e+06" gives 6, "5e-03" gives -3.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  if (exponent < -4 || exponent > 5) {
    out += text;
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
