#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace quorrel::prometheus {

enum class ContentEncoding { Identity, Gzip, Zstd };

// The compression an Accept-Encoding header value asks for: of gzip (also "x-gzip") and zstd,
// the one with the higher quality, gzip on a tie; a coding not named takes the quality of "*";
// none when both are refused or absent. Codings and parameter names are compared without case;
// a malformed quality counts as zero.
ContentEncoding NegotiateEncoding(std::string_view acceptEncoding);

enum class ExpositionFormat { Text, Protobuf };

// The format an Accept header value asks for, taking its media ranges by falling quality:
// the length-delimited protocol-buffer format for "application/vnd.google.protobuf" with
// proto=io.prometheus.client.MetricFamily and encoding=delimited, the text format for
// "text/plain" without a version or with version 0.0.4. Anything else, or nothing, is text.
ExpositionFormat NegotiateFormat(std::string_view accept);

// The gzip file format of `data`.
base::Result<std::string> Gzip(std::string_view data);
// One zstd frame holding `data`.
base::Result<std::string> Zstd(std::string_view data);

}  // namespace quorrel::prometheus
