#include "platform/prometheus/scrape_handler.hpp"

#include <string>

#include "platform/prometheus/exposition.hpp"
#include "platform/prometheus/metrics.hpp"
#include "platform/prometheus/negotiation.hpp"
#include "platform/prometheus/protobuf.hpp"

namespace quorrel::prometheus {
namespace {

template <typename T>
std::shared_ptr<T> mustCreate(base::Result<std::shared_ptr<T>> made, Registry& registry) {
  if (!made) {
    std::fprintf(stderr, "prometheus: %s\n", made.error().Message().c_str());
    std::abort();
  }
  registry.MustRegister(*made);
  return *made;
}

httpmux::Response scrape(const Registry& registry, const httpmux::Request& request) {
  auto families = registry.Gather();
  if (!families) {
    return httpmux::PlainText(500, "error gathering metrics: " + families.error().Message() + "\n");
  }
  httpmux::Response response;
  if (NegotiateFormat(request.Header("Accept")) == ExpositionFormat::Protobuf) {
    WriteProtobufDelimited(response.body, *families);
    response.SetHeader("Content-Type", std::string(kProtobufContentType));
  } else {
    WriteText(response.body, *families);
    response.SetHeader("Content-Type", std::string(kTextContentType));
  }
  const ContentEncoding encoding = NegotiateEncoding(request.Header("Accept-Encoding"));
  if (encoding != ContentEncoding::Identity) {
    auto compressed = encoding == ContentEncoding::Zstd ? Zstd(response.body) : Gzip(response.body);
    if (compressed) {
      response.body = std::move(*compressed);
      response.SetHeader("Content-Encoding", encoding == ContentEncoding::Zstd ? "zstd" : "gzip");
    }
  }
  response.SetHeader("Vary", "Accept-Encoding");
  return response;
}

}  // namespace

httpmux::Handler NewScrapeHandler(Registry& registry) {
  auto requests =
      mustCreate(NewCounterVec("promhttp_metric_handler_requests_total",
                               "Scrapes of this endpoint by HTTP status code.", {"code"}),
                 registry);
  auto inFlight = mustCreate(NewGaugeVec("promhttp_metric_handler_requests_in_flight",
                                         "Scrapes of this endpoint being answered right now.", {}),
                             registry);
  for (std::string_view code : {"200", "500", "503"})
    requests->WithLabelValues({code});
  Gauge* current = inFlight->WithLabelValues({});

  return [&registry, requests, current](const httpmux::Request& request) {
    current->Inc();
    httpmux::Response response = scrape(registry, request);
    current->Dec();
    requests->WithLabelValues({std::to_string(response.status)})->Inc();
    return response;
  };
}

}  // namespace quorrel::prometheus
