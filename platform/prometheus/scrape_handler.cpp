/*
 * Builds the handler that answers metric scrapes and keeps metrics about itself. NewScrapeHandler
 * registers its two families and returns a closure; each call gathers the registry, picks format
 * and compression from the request headers and fills the response. Since its own families live in
 * the registry being scraped, a scrape sees itself as in flight, but not yet in the requests
 * total.
 */
#include "platform/prometheus/scrape_handler.hpp"

#include <cstdlib>
#include <string>

#include "platform/prometheus/exposition.hpp"
#include "platform/prometheus/metrics.hpp"
#include "platform/prometheus/negotiation.hpp"
#include "platform/prometheus/protobuf.hpp"
#include "platform/text/text.hpp"

namespace quorrel::prometheus {
namespace {

// Ends the process when the metric could not be created and, through MustRegister, when its name
// is taken, so a caller that gets a result holds a registered metric.
template <typename T>
std::shared_ptr<T> mustCreate(base::Result<std::shared_ptr<T>> made, Registry& registry) {
  if (!made) {
    text::WriteToStderr("prometheus: " + made.error().Message() + "\n");
    std::abort();
  }
  registry.MustRegister(*made);
  return *made;
}

void scrape(const Registry& registry, const web::Request& request, web::Response& response) {
  auto families = registry.Gather();
  web::Headers& headers = response.Header();
  // The body is still unwritten here, so the error goes out as plain text, with neither format nor
  // compression negotiated.
  if (!families) {
    response.SetStatus(500);
    headers.Set("Content-Type", "text/plain; charset=utf-8");
    headers.Set("X-Content-Type-Options", "nosniff");
    response.Write("error gathering metrics: " + families.error().Message() + "\n");
    return;
  }
  std::string& body = response.MutableBody();
  if (NegotiateFormat(request.headers.Get("Accept")) == ExpositionFormat::Protobuf) {
    WriteProtobufDelimited(body, *families);
    headers.Set("Content-Type", kProtobufContentType);
  } else {
    WriteText(body, *families);
    headers.Set("Content-Type", kTextContentType);
  }
  const ContentEncoding encoding = NegotiateEncoding(request.headers.Get("Accept-Encoding"));
  if (encoding != ContentEncoding::Identity) {
    auto compressed = encoding == ContentEncoding::Zstd ? Zstd(body) : Gzip(body);
    // When compression fails, the body stays as it is and no Content-Encoding is set, so the two
    // still agree.
    if (compressed) {
      body = std::move(*compressed);
      headers.Set("Content-Encoding", encoding == ContentEncoding::Zstd ? "zstd" : "gzip");
    }
  }
  headers.Set("Vary", "Accept-Encoding");
}

}  // namespace

ScrapeHandler NewScrapeHandler(Registry& registry) {
  auto requests =
      mustCreate(NewCounterVec("promhttp_metric_handler_requests_total",
                               "Scrapes of this endpoint by HTTP status code.", {"code"}),
                 registry);
  auto inFlight = mustCreate(NewGaugeVec("promhttp_metric_handler_requests_in_flight",
                                         "Scrapes of this endpoint being answered right now.", {}),
                             registry);
  // The returned pointers are dropped; the calls are made to create the series.
  for (std::string_view code : {"200", "500", "503"})
    requests->WithLabelValues({code});
  Gauge* current = inFlight->WithLabelValues({});

  // The registry is captured by reference and must outlive the handler. It also keeps the gauge
  // family behind `current` alive, as collectors are not removed from it.
  return [&registry, requests, current](const web::Request& request, web::Response& response) {
    current->Inc();
    scrape(registry, request, response);
    current->Dec();
    requests->WithLabelValues({std::to_string(response.Status())})->Inc();
  };
}

}  // namespace quorrel::prometheus
