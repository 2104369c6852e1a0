#pragma once

#include <string>

namespace quorrel::prometheus {

// Appends `value` in the form scrapers expect for sample values and bucket bounds: the shortest
// text that reads back as the same double, in plain decimal for exponents from -4 to 5 and in
// exponent form otherwise ("0.005", "2.5", "100000", "1e+06", "1.7e+09"); "+Inf", "-Inf", "NaN".
void AppendFloat(std::string& out, double value);

std::string FormatFloat(double value);

}  // namespace quorrel::prometheus
