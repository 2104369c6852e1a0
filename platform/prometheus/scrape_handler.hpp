#pragma once

#include <functional>

#include "platform/prometheus/registry.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::prometheus {

// Answers one scrape into `response`, as `request`'s Accept and Accept-Encoding headers ask.
using ScrapeHandler = std::function<void(const web::Request& request, web::Response& response)>;

// The scrape endpoint for `registry`, whatever the method: its families in the text
// exposition format (or the protocol-buffer one when the Accept header asks for it),
// compressed with gzip or zstd when Accept-Encoding asks for it; a failed gathering
// answers 500 with the error's text. Creating it registers its own two families in the same
// registry: promhttp_metric_handler_requests_total by "code" (with 200, 500 and 503 present
// from the start) and promhttp_metric_handler_requests_in_flight. A second handler for the
// same registry is therefore fatal.
ScrapeHandler NewScrapeHandler(Registry& registry);

}  // namespace quorrel::prometheus
