/*
 * Picks the encoding and format of a scrape response from the request's header values, and
 * compresses a body held in memory. Both negotiators parse the header into items with a quality
 * and always settle on an answer, falling back to no compression or to text. Both compressors work
 * in one call: they allocate the library's worst-case size up front, compress into it, then cut
 * the string to the length written.
 */
#include "platform/prometheus/negotiation.hpp"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>
#include "platform/text/text.hpp"
#include "platform/web/header_list.hpp"

namespace quorrel::prometheus {

using web::HeaderListItem;

ContentEncoding NegotiateEncoding(std::string_view header) {
  // Empty means the coding was not named, which differs from named with quality 0: only the former
  // takes the quality of "*". So "gzip;q=0, *;q=0.5" leaves gzip at 0, gives zstd 0.5 and selects
  // Zstd.
  std::optional<double> gzip, zstd, any;
  auto raise = [](std::optional<double>& q, double quality) {
    // A coding listed more than once, or as both "gzip" and "x-gzip", keeps its highest quality.
    q = std::max(q.value_or(0), quality);
  };
  for (const HeaderListItem& item : web::ParseHeaderList(header)) {
    if (text::EqualsIgnoreCase(item.token, "gzip") ||
        text::EqualsIgnoreCase(item.token, "x-gzip")) {
      raise(gzip, item.quality);
    } else if (text::EqualsIgnoreCase(item.token, "zstd")) {
      raise(zstd, item.quality);
    } else if (item.token == "*") {
      raise(any, item.quality);
    }
  }
  const double gzipQuality = gzip.value_or(any.value_or(0));
  const double zstdQuality = zstd.value_or(any.value_or(0));
  if (gzipQuality <= 0 && zstdQuality <= 0) return ContentEncoding::Identity;
  return zstdQuality > gzipQuality ? ContentEncoding::Zstd : ContentEncoding::Gzip;
}

ExpositionFormat NegotiateFormat(std::string_view accept) {
  std::vector<HeaderListItem> items = web::ParseHeaderList(accept);
  // The sort is stable, so ranges of equal quality keep their parsed order and the earlier one
  // wins.
  std::stable_sort(
      items.begin(), items.end(),
      [](const HeaderListItem& a, const HeaderListItem& b) { return a.quality > b.quality; });
  for (const HeaderListItem& item : items) {
    // Quality 0 marks a range as refused, so it must not match below.
    if (item.quality <= 0) continue;
    if (text::EqualsIgnoreCase(item.token, "application/vnd.google.protobuf") &&
        web::HeaderListParam(item, "proto") == "io.prometheus.client.MetricFamily" &&
        web::HeaderListParam(item, "encoding") == "delimited") {
      return ExpositionFormat::Protobuf;
    }
    const std::string_view version = web::HeaderListParam(item, "version");
    if (text::EqualsIgnoreCase(item.token, "text/plain") &&
        (version.empty() || version == "0.0.4")) {
      return ExpositionFormat::Text;
    }
  }
  // Wildcards and unknown types match nothing above and end here.
  return ExpositionFormat::Text;
}

base::Result<std::string> Gzip(std::string_view data) {
  z_stream stream{};
  // 16 added to the window bits asks zlib for the gzip wrapper; level 1 keeps scrapes cheap.
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return base::Error::New("gzip: cannot initialise the compressor");
  }
  // The bound depends on the stream's settings, so it is asked for after initialisation. With that
  // much room a single deflate call with Z_FINISH can complete the stream.
  std::string out(deflateBound(&stream, data.size()), '\0');
  // zlib's input pointer is not const by default, but deflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  const std::size_t written = stream.total_out;
  // Runs before the status is examined, so the compressor's state is freed on failure as well.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return base::Error::New("gzip: compression failed");
  out.resize(written);
  return out;
}

base::Result<std::string> Zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // Level 1, as for gzip: scrapes stay cheap.
  const std::size_t written = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 1);
  // The return value is either a length or an error code in the same type, so it must be tested
  // before it is used as a size.
  if (ZSTD_isError(written)) {
    return base::Error::New(std::string("zstd: ") + ZSTD_getErrorName(written));
  }
  out.resize(written);
  return out;
}

}  // namespace quorrel::prometheus
