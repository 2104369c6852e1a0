/*
 * Checks how a scrape's Accept header selects the exposition format and how families are encoded
 * in Prometheus's delimited protobuf form. A small wire-format reader turns bytes into a flat list
 * of fields, and nested messages are opened by running readMessage again on a field's bytes. The
 * encoding test thus walks from family to metric to label, counter or histogram without generated
 * protobuf classes.
 */
#include "platform/prometheus/protobuf.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>

#include "platform/prometheus/metrics.hpp"
#include "platform/prometheus/negotiation.hpp"

namespace quorrel::prometheus {
namespace {

TEST(NegotiateFormat, PicksProtobufOnlyWhenAskedForItsDelimitedForm) {
  const std::string proto =
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";
  struct Case {
    std::string accept;
    ExpositionFormat format;
  };
  // Protobuf needs the media type, the proto parameter and encoding=delimited together; if one is
  // missing the answer is text. Otherwise the higher q wins, with a missing q counting as 1: 0.5
  // beats text at 0.2 but loses to 0.9. A q of 0 means not acceptable.
  const Case cases[] = {
      {"", ExpositionFormat::Text},
      {"*/*", ExpositionFormat::Text},
      {proto, ExpositionFormat::Protobuf},
      {"Application/Vnd.Google.Protobuf; proto=\"io.prometheus.client.MetricFamily\"; "
       "encoding=delimited",
       ExpositionFormat::Protobuf},
      {proto + ";q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.1", ExpositionFormat::Protobuf},
      {"text/plain;version=0.0.4;q=0.9," + proto + ";q=0.5", ExpositionFormat::Text},
      {"text/plain;q=0.2," + proto + ";q=0.5", ExpositionFormat::Protobuf},
      {proto + ";q=0", ExpositionFormat::Text},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
       ExpositionFormat::Text},
      {"application/vnd.google.protobuf;encoding=delimited", ExpositionFormat::Text},
      // Prometheus's own default: OpenMetrics first, which this handler does not offer.
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
       "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       ExpositionFormat::Text},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NegotiateFormat(c.accept), c.format) << c.accept;
}

// A reader of just enough of the protocol-buffer wire format to check what we wrote.
struct Field {
  int number = 0;
  // 0 is a varint, 1 a fixed 64-bit value and 2 a length followed by that many bytes. It decides
  // whether number64 or bytes is filled.
  int wireType = 0;
  std::uint64_t number64 = 0;  // varint or fixed64
  std::string bytes;           // length-delimited
};

// Consumes one varint from the front of the view, so the caller's position moves on. Each byte
// carries seven bits, lowest group first, and a set high bit means that more follow: the bytes ac
// 02 give 44 + (2 << 7) = 300.
std::uint64_t readVarint(std::string_view& in) {
  std::uint64_t value = 0;
  for (int shift = 0; !in.empty(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  ADD_FAILURE() << "truncated varint";
  return value;
}

std::vector<Field> readMessage(std::string_view in) {
  std::vector<Field> fields;
  while (!in.empty()) {
    // The low three bits of a tag are the wire type and the rest is the field number, so 0x22 is
    // field 4 with wire type 2.
    const std::uint64_t tag = readVarint(in);
    Field f;
    f.number = static_cast<int>(tag >> 3);
    f.wireType = static_cast<int>(tag & 7);
    if (f.wireType == 0) {
      f.number64 = readVarint(in);
    } else if (f.wireType == 1) {
      EXPECT_GE(in.size(), 8u);
      // Fixed 64-bit values are stored little-endian, so byte i supplies bits 8i and up, whatever
      // the byte order of the machine.
      for (int i = 0; i < 8; ++i)
        f.number64 |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
      in.remove_prefix(8);
    } else if (f.wireType == 2) {
      const std::uint64_t size = readVarint(in);
      EXPECT_LE(size, in.size());
      f.bytes = std::string(in.substr(0, size));
      in.remove_prefix(size);
    } else {
      ADD_FAILURE() << "unexpected wire type " << f.wireType;
      // The length of an unknown wire type cannot be told, so reading cannot go on past it.
      return fields;
    }
    fields.push_back(f);
  }
  return fields;
}

// Returns the fields with this number in wire order, as pointers into the given vector. That
// vector must outlive them; a temporary from readMessage lasts only to the end of the full
// expression.
std::vector<const Field*> all(const std::vector<Field>& fields, int number) {
  std::vector<const Field*> found;
  for (const Field& f : fields) {
    if (f.number == number) found.push_back(&f);
  }
  return found;
}

double asDouble(const Field& f) {
  EXPECT_EQ(f.wireType, 1);
  return std::bit_cast<double>(f.number64);
}

TEST(WriteProtobufDelimited, EncodesFamiliesAsLengthDelimitedMessages) {
  auto requests = NewCounterVec("requests_total", "Requests.", {"method", "path"});
  auto latency = NewHistogramVec("latency_seconds", "Latency.", {}, {0.5, 1});
  ASSERT_TRUE(requests.ok() && latency.ok());
  (*requests)->WithLabelValues({"GET", "/x"})->Add(3);
  (*latency)->WithLabelValues({})->Observe(0.7);
  (*latency)->WithLabelValues({})->Observe(2);
  std::vector<FamilySnapshot> families;
  ASSERT_TRUE((*requests)->Collect(families).ok());
  ASSERT_TRUE((*latency)->Collect(families).ok());

  std::string out;
  WriteProtobufDelimited(out, families);
  std::string_view in(out);
  std::vector<std::vector<Field>> messages;
  // A varint length stands before each family, since protobuf messages do not mark their own end.
  while (!in.empty()) {
    const std::uint64_t size = readVarint(in);
    ASSERT_LE(size, in.size());
    messages.push_back(readMessage(in.substr(0, size)));
    in.remove_prefix(size);
  }
  ASSERT_EQ(messages.size(), 2u);

  const auto& counter = messages[0];
  EXPECT_EQ(all(counter, 1).at(0)->bytes, "requests_total");
  EXPECT_EQ(all(counter, 2).at(0)->bytes, "Requests.");
  // The value is zero, yet at(0) throws if the field was left out, so the type must be written
  // explicitly.
  EXPECT_EQ(all(counter, 3).at(0)->number64, 0u);  // COUNTER
  const auto metric = readMessage(all(counter, 4).at(0)->bytes);
  const auto labels = all(metric, 1);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(all(readMessage(labels[0]->bytes), 1).at(0)->bytes, "method");
  EXPECT_EQ(all(readMessage(labels[0]->bytes), 2).at(0)->bytes, "GET");
  EXPECT_EQ(all(readMessage(labels[1]->bytes), 2).at(0)->bytes, "/x");
  EXPECT_EQ(asDouble(*all(readMessage(all(metric, 3).at(0)->bytes), 1).at(0)), 3.0);

  const auto& histogram = messages[1];
  EXPECT_EQ(all(histogram, 3).at(0)->number64, 4u);  // HISTOGRAM
  // The histogram sits in field 7 of the metric, where the counter above used field 3.
  const auto h = readMessage(all(readMessage(all(histogram, 4).at(0)->bytes), 7).at(0)->bytes);
  EXPECT_EQ(all(h, 1).at(0)->number64, 2u);
  // The observations 0.7 and 2 add up to 2.7.
  EXPECT_DOUBLE_EQ(asDouble(*all(h, 2).at(0)), 2.7);
  const auto buckets = all(h, 3);
  ASSERT_EQ(buckets.size(), 2u);  // +Inf is implied by the sample count
  // Bounds paired with cumulative counts: 0.7 is above 0.5 but within 1, and 2 is above both, so
  // it shows only in the sample count of 2.
  const std::pair<double, std::uint64_t> expected[] = {{0.5, 0}, {1, 1}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto b = readMessage(buckets[i]->bytes);
    EXPECT_EQ(all(b, 1).at(0)->number64, expected[i].second);
    EXPECT_EQ(asDouble(*all(b, 2).at(0)), expected[i].first);
  }
}

}  // namespace
}  // namespace quorrel::prometheus
