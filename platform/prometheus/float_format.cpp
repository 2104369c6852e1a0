#include "platform/prometheus/float_format.hpp"

#include "platform/format/format.hpp"

namespace quorrel::prometheus {

void AppendFloat(std::string& out, double value) {
  format::AppendShortestFloat(out, value, 5);
}

std::string FormatFloat(double value) {
  std::string out;
  AppendFloat(out, value);
  return out;
}

}  // namespace quorrel::prometheus
