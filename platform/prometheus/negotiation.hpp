#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace quorrel::prometheus {

// True when an Accept-Encoding header value accepts gzip: "gzip" (or "x-gzip") listed with a
// non-zero quality, or "*" with a non-zero quality while gzip itself is not refused. Codings
// and parameter names are compared without case; a malformed quality counts as zero.
bool AcceptsGzip(std::string_view acceptEncoding);

enum class ExpositionFormat { Text, Protobuf };

// The format an Accept header value asks for, taking its media ranges by falling quality:
// the length-delimited protocol-buffer format for "application/vnd.google.protobuf" with
// proto=io.prometheus.client.MetricFamily and encoding=delimited, the text format for
// "text/plain" without a version or with version 0.0.4. Anything else, or nothing, is text.
ExpositionFormat NegotiateFormat(std::string_view accept);

// The gzip file format of `data`.
base::Result<std::string> Gzip(std::string_view data);

}  // namespace quorrel::prometheus
