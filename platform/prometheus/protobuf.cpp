/*
 * Encodes metric family snapshots in the protocol-buffer wire format by hand, without generated
 * message classes. WriteProtobufDelimited builds one family message at a time, and encodeMetric
 * builds each sample that goes into it. A nested message is preceded by its byte length, so each
 * level is finished in a string of its own before appendBytes copies it into its parent. The
 * append functions only add to the end, so the reused buffers must be cleared between messages.
 */
#include "platform/prometheus/protobuf.hpp"

#include <bit>
#include <cstdint>

namespace quorrel::prometheus {
namespace {

// Field numbers of the io.prometheus.client messages.
namespace field {
constexpr int kFamilyName = 1, kFamilyHelp = 2, kFamilyType = 3, kFamilyMetric = 4;
constexpr int kMetricLabel = 1, kMetricGauge = 2, kMetricCounter = 3, kMetricUntyped = 5,
              kMetricHistogram = 7;
constexpr int kLabelName = 1, kLabelValue = 2;
constexpr int kValue = 1;  // of Gauge, Counter and Untyped
constexpr int kHistogramCount = 1, kHistogramSum = 2, kHistogramBucket = 3;
constexpr int kBucketCount = 1, kBucketBound = 2;
}  // namespace field

enum WireType { Varint = 0, Fixed64 = 1, LengthDelimited = 2 };

// Writes seven bits per byte, lowest first, with the high bit set on all but the last: 300 becomes
// 0xAC 0x02. Zero still takes one byte.
void appendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// The field number sits above three wire-type bits: field 4 as LengthDelimited gives 4 << 3 | 2 =
// 0x22.
void appendTag(std::string& out, int number, WireType type) {
  appendVarint(out, (static_cast<std::uint64_t>(number) << 3) | type);
}

void appendDouble(std::string& out, int number, double value) {
  appendTag(out, number, Fixed64);
  const auto bits = std::bit_cast<std::uint64_t>(value);
  // Shifting yields the little-endian order the wire format requires, whatever the host's byte
  // order.
  for (int i = 0; i < 8; ++i)
    out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

void appendUint(std::string& out, int number, std::uint64_t value) {
  appendTag(out, number, Varint);
  appendVarint(out, value);
}

void appendBytes(std::string& out, int number, std::string_view bytes) {
  appendTag(out, number, LengthDelimited);
  appendVarint(out, bytes.size());
  out += bytes;
}

// These are the enum numbers of the protobuf schema, independent of the C++ enumerators' values.
// Untyped breaks out to share the final return with values outside the enum.
int typeNumber(MetricType type) {
  switch (type) {
    case MetricType::Counter:
      return 0;
    case MetricType::Gauge:
      return 1;
    case MetricType::Histogram:
      return 4;
    case MetricType::Untyped:
      break;
  }
  return 3;
}

std::string encodeMetric(const FamilySnapshot& family, const Sample& sample) {
  std::string metric;
  std::string scratch;
  // Names and values pair up by position; the shorter list ends the loop, so an unmatched entry is
  // left out.
  for (std::size_t i = 0; i < family.labelNames.size() && i < sample.labelValues.size(); ++i) {
    scratch.clear();
    appendBytes(scratch, field::kLabelName, family.labelNames[i]);
    appendBytes(scratch, field::kLabelValue, sample.labelValues[i]);
    appendBytes(metric, field::kMetricLabel, scratch);
  }
  scratch.clear();
  switch (family.type) {
    case MetricType::Histogram: {
      // The counts are cumulative, so the last one covers all observations: counts of 2, 5, 6 mean
      // 6 observations, not 13.
      const std::uint64_t count =
          sample.cumulativeCounts.empty() ? 0 : sample.cumulativeCounts.back();
      appendUint(scratch, field::kHistogramCount, count);
      appendDouble(scratch, field::kHistogramSum, sample.sum);
      std::string bucket;
      // A count past the last bound gets no bucket: with bounds 1, 5 and counts 2, 5, 6, the 6
      // appears only as the sample count.
      for (std::size_t i = 0; i < family.bucketBounds.size() && i < sample.cumulativeCounts.size();
           ++i) {
        bucket.clear();
        appendUint(bucket, field::kBucketCount, sample.cumulativeCounts[i]);
        appendDouble(bucket, field::kBucketBound, family.bucketBounds[i]);
        appendBytes(scratch, field::kHistogramBucket, bucket);
      }
      appendBytes(metric, field::kMetricHistogram, scratch);
      break;
    }
    case MetricType::Counter:
      appendDouble(scratch, field::kValue, sample.value);
      appendBytes(metric, field::kMetricCounter, scratch);
      break;
    case MetricType::Gauge:
      appendDouble(scratch, field::kValue, sample.value);
      appendBytes(metric, field::kMetricGauge, scratch);
      break;
    case MetricType::Untyped:
      appendDouble(scratch, field::kValue, sample.value);
      appendBytes(metric, field::kMetricUntyped, scratch);
      break;
  }
  return metric;
}

}  // namespace

void WriteProtobufDelimited(std::string& out, std::span<const FamilySnapshot> families) {
  std::string message;
  for (const FamilySnapshot& family : families) {
    message.clear();
    appendBytes(message, field::kFamilyName, family.name);
    appendBytes(message, field::kFamilyHelp, family.help);
    appendUint(message, field::kFamilyType, static_cast<std::uint64_t>(typeNumber(family.type)));
    for (const Sample& sample : family.samples)
      appendBytes(message, field::kFamilyMetric, encodeMetric(family, sample));
    appendVarint(out, message.size());
    out += message;
  }
}

}  // namespace quorrel::prometheus
