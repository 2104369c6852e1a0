// Feeds arbitrary bytes to what the metrics code takes from outside: the scraper's Accept and
// Accept-Encoding headers, and label values (which end up escaped in the exposition).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/prometheus/exposition.hpp"
#include "platform/prometheus/metrics.hpp"
#include "platform/prometheus/negotiation.hpp"
#include "platform/prometheus/protobuf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)quorrel::prometheus::AcceptsGzip(input);
  (void)quorrel::prometheus::NegotiateFormat(input);

  static auto family = *quorrel::prometheus::NewCounterVec("fuzz_total", "F.", {"a", "b"});
  const std::size_t half = size / 2;
  quorrel::prometheus::Counter* counter =
      family->WithLabelValues({input.substr(0, half), input.substr(half)});
  if (counter != nullptr) counter->Inc();

  static int calls = 0;
  if (++calls % 1000 == 0) {
    std::vector<quorrel::prometheus::FamilySnapshot> families;
    (void)family->Collect(families);
    std::string text;
    quorrel::prometheus::WriteText(text, families);
    quorrel::prometheus::WriteProtobufDelimited(text, families);
  }
  return 0;
}
