// Feeds arbitrary bytes to what the metrics code takes from outside: the request target of the
// metrics listener, the scraper's Accept and Accept-Encoding headers, label values (which end
// up escaped in the exposition), and whatever answers the start-up check on the metrics port.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/infrastructure/metrics/prometheus/metrics_listener.hpp"
#include "internal/infrastructure/metrics/prometheus/metrics_port_check.hpp"
#include "platform/prometheus/exposition.hpp"
#include "platform/prometheus/metrics.hpp"
#include "platform/prometheus/negotiation.hpp"
#include "platform/prometheus/protobuf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string path = quorrel::metrics::TargetPath(input);
  if (path.empty() || path[0] != '/') __builtin_trap();
  (void)quorrel::prometheus::NegotiateEncoding(input);
  (void)quorrel::prometheus::NegotiateFormat(input);
  const std::string status = quorrel::metrics::StatusLineOf(input);
  if (status.size() > 200 || status.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  (void)quorrel::metrics::LooksLikeOurDebugVars(input);

  // A family of its own per input: series are never dropped, so a shared one would only grow.
  auto family = *quorrel::prometheus::NewCounterVec("fuzz_total", "F.", {"a", "b"});
  const std::size_t half = size / 2;
  quorrel::prometheus::Counter* counter =
      family->WithLabelValues({input.substr(0, half), input.substr(half)});
  if (counter == nullptr) return 0;
  counter->Inc();
  std::vector<quorrel::prometheus::FamilySnapshot> families;
  (void)family->Collect(families);
  std::string out;
  quorrel::prometheus::WriteText(out, families);
  quorrel::prometheus::WriteProtobufDelimited(out, families);
  return 0;
}
