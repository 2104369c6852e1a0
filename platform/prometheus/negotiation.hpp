#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace quorrel::prometheus {

// True when an Accept-Encoding header value accepts gzip: "gzip" (or "x-gzip") listed with a
// non-zero quality, or "*" with a non-zero quality while gzip itself is not refused. Codings
// and parameter names are compared without case; a malformed quality counts as zero.
bool AcceptsGzip(std::string_view acceptEncoding);

// The gzip file format of `data`.
base::Result<std::string> Gzip(std::string_view data);

}  // namespace quorrel::prometheus
