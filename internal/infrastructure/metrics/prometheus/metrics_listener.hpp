#pragma once

#include <string>
#include <string_view>

#include "platform/prometheus/scrape_handler.hpp"
#include "platform/web/request_context.hpp"
#include "platform/web/server.hpp"

namespace quorrel::metrics {

// What the metrics port answers, by the path exactly as sent (no decoding, query left out):
// `scrape` at /metrics whatever the method; at /debug/vars, for GET and HEAD, a JSON object
// with the process's "cmdline" and the allocator's "memstats", for other methods 405; anywhere
// else 404 "404 page not found".
web::RequestHandler MetricsListenerHandler(prometheus::ScrapeHandler scrape);

// The metrics port's server: one thread, bare, with its own fixed limits.
web::ServerOptions MetricsListenerOptions();

// The path of a request target in origin form ("/a?b") or absolute form ("http://host/a?b"),
// undecoded; it always starts with "/".
std::string TargetPath(std::string_view target);

}  // namespace quorrel::metrics
