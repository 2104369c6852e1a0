#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/prometheus/collector.hpp"

namespace quorrel::prometheus {

// The content type of the text exposition format written by WriteText.
inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// Appends the families in the text exposition format, version 0.0.4: for each family its HELP
// and TYPE lines, then one line per sample; a histogram series gives its cumulative _bucket
// lines with "le" (the +Inf bucket last), then _sum and _count. The families and samples are
// written in the order given (Registry::Gather sorts them).
void WriteText(std::string& out, std::span<const FamilySnapshot> families);

}  // namespace quorrel::prometheus
