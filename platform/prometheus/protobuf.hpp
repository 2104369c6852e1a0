#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/prometheus/collector.hpp"

namespace quorrel::prometheus {

inline constexpr std::string_view kProtobufContentType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=delimited";

// Appends the families as length-delimited io.prometheus.client.MetricFamily messages, each
// preceded by its size as a varint. Histogram buckets leave out +Inf: the sample count is it.
void WriteProtobufDelimited(std::string& out, std::span<const FamilySnapshot> families);

}  // namespace quorrel::prometheus
