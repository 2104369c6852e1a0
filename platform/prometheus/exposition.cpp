/*
 * Renders collected metric families as text by appending to a string the caller owns, so whatever
 * it already holds stays in front. Each family gets its two header lines, then its samples by one
 * of two paths: a single line for plain values, or a run of bucket lines closed by sum and count
 * for histograms. Both paths build the part before the value with the same helper, which leaves
 * the value and the line feed to its caller.
 */
#include "platform/prometheus/exposition.hpp"

#include <algorithm>

#include "platform/prometheus/float_format.hpp"
#include "platform/text/text.hpp"

namespace quorrel::prometheus {
namespace {

std::string_view typeName(MetricType type) {
  switch (type) {
    case MetricType::Counter:
      return "counter";
    case MetricType::Gauge:
      return "gauge";
    case MetricType::Histogram:
      return "histogram";
    case MetricType::Untyped:
      break;
  }
  // Reached for Untyped, and for a value outside the enumerators.
  return "untyped";
}

// HELP text: backslash and line feed escaped.
void appendHelp(std::string& out, std::string_view text) {
  // A raw line feed would end the HELP line early. Escaping the backslash too keeps a literal
  // backslash followed by "n" distinct from an escaped line feed.
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

// Label values: backslash, double quote and line feed escaped.
void appendLabelValue(std::string& out, std::string_view text) {
  // Unlike help text, the value stands between double quotes, so a bare quote would end it early.
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

// `name{labels}` with an optional extra "le" label, then a blank.
void appendSeriesName(std::string& out, const FamilySnapshot& family, std::string_view suffix,
                      const Sample& sample, const std::string* le) {
  out += family.name;
  out += suffix;
  // When names and values differ in number, the surplus is left out rather than read past the end
  // of the shorter list.
  const std::size_t count = std::min(family.labelNames.size(), sample.labelValues.size());
  // Without labels and without "le" the braces are omitted altogether.
  if (count > 0 || le != nullptr) {
    out += '{';
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      out += family.labelNames[i];
      out += "=\"";
      appendLabelValue(out, sample.labelValues[i]);
      out += '"';
    }
    if (le != nullptr) {
      if (count > 0) out += ',';
      out += "le=\"";
      out += *le;
      out += '"';
    }
    out += '}';
  }
  out += ' ';
}

}  // namespace

void WriteText(std::string& out, std::span<const FamilySnapshot> families) {
  for (const FamilySnapshot& family : families) {
    out += "# HELP ";
    out += family.name;
    out += ' ';
    appendHelp(out, family.help);
    out += "\n# TYPE ";
    out += family.name;
    out += ' ';
    out += typeName(family.type);
    out += '\n';

    if (family.type != MetricType::Histogram) {
      for (const Sample& sample : family.samples) {
        appendSeriesName(out, family, "", sample, nullptr);
        AppendFloat(out, sample.value);
        out += '\n';
      }
      continue;
    }

    // The bounds are formatted once per family, because its samples share them.
    std::vector<std::string> bounds;
    for (double bound : family.bucketBounds)
      bounds.push_back(FormatFloat(bound));
    bounds.push_back("+Inf");
    for (const Sample& sample : family.samples) {
      // Bounds and counts pair up by index, stopping at the shorter list. Bounds 0.1 and 1 with
      // counts 2, 5, 6 give le="0.1" 2, le="1" 5 and le="+Inf" 6.
      for (std::size_t i = 0; i < bounds.size() && i < sample.cumulativeCounts.size(); ++i) {
        appendSeriesName(out, family, "_bucket", sample, &bounds[i]);
        text::AppendDecimal(out, sample.cumulativeCounts[i]);
        out += '\n';
      }
      appendSeriesName(out, family, "_sum", sample, nullptr);
      AppendFloat(out, sample.sum);
      out += '\n';
      appendSeriesName(out, family, "_count", sample, nullptr);
      // The counts are cumulative, so the last one is the total: 6 in the example above, or 0 when
      // there are none.
      text::AppendDecimal(out,
                          sample.cumulativeCounts.empty() ? 0 : sample.cumulativeCounts.back());
      out += '\n';
    }
  }
}

}  // namespace quorrel::prometheus
