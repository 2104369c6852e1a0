/*
 * Picks a response's compression and format from the request headers, and compresses whole buffers
 * with zlib or zstd. Both negotiators pass their header through parseList, whose items are views
 * into the header text and so are valid only while that text is. The negotiators return just a
 * choice; Gzip and Zstd are separate calls that share no state with them.
 */
#include "platform/prometheus/negotiation.hpp"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>
#include "platform/text/text.hpp"

namespace quorrel::prometheus {
namespace {

// A quality value: "0" to "1" with at most three decimals. Anything else is not one.
std::optional<double> parseQuality(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  const bool one = text[0] == '1';
  if (text.size() == 1) return one ? 1.0 : 0.0;
  // Five characters are the longest form, as in "0.125".
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  double value = one ? 1.0 : 0.0;
  double scale = 0.1;
  for (char c : text.substr(2)) {
    // After a leading 1 only zeros may follow, so "1.000" is 1 and "1.5" is refused. For "0.75"
    // the loop adds 7 * 0.1 and then 5 * 0.01.
    if (c < '0' || c > '9' || (one && c != '0')) return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value;
}

}  // namespace

namespace {

// One element of a comma-separated header list: "token; name=value; q=0.5".
struct ListItem {
  std::string_view token;
  std::vector<std::pair<std::string_view, std::string_view>> params;  // q left out
  double quality = 1;
};

std::string_view unquote(std::string_view value) {
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::vector<ListItem> parseList(std::string_view header) {
  std::vector<ListItem> items;
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view element = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);

    ListItem item;
    const std::size_t semicolon = element.find(';');
    item.token = text::TrimSpacesAndTabs(element.substr(0, semicolon));
    // Empty elements, as between the commas of "gzip,,zstd", are dropped.
    if (item.token.empty()) continue;
    std::string_view params =
        semicolon == std::string_view::npos ? std::string_view() : element.substr(semicolon + 1);
    while (!params.empty()) {
      const std::size_t next = params.find(';');
      const std::string_view param = text::TrimSpacesAndTabs(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      const std::size_t equals = param.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view name = text::TrimSpacesAndTabs(param.substr(0, equals));
      const std::string_view value = unquote(text::TrimSpacesAndTabs(param.substr(equals + 1)));
      if (text::EqualsIgnoreCase(name, "q")) {
        // A quality that does not parse becomes a refusal, not the default of 1 that an element
        // without q keeps.
        item.quality = parseQuality(value).value_or(0);
      } else {
        item.params.emplace_back(name, value);
      }
    }
    items.push_back(item);
  }
  return items;
}

// Gives the first match, or an empty view when the parameter is absent, so callers see absent and
// empty alike.
std::string_view param(const ListItem& item, std::string_view name) {
  for (const auto& [key, value] : item.params) {
    if (text::EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

}  // namespace

ContentEncoding NegotiateEncoding(std::string_view header) {
  std::optional<double> gzip, zstd, any;
  // Keeps the highest quality when a coding is repeated; gzip and x-gzip share one slot. Even a
  // quality of 0 leaves the optional set, which tells a refused coding from one not named.
  auto raise = [](std::optional<double>& q, double quality) {
    q = std::max(q.value_or(0), quality);
  };
  for (const ListItem& item : parseList(header)) {
    if (text::EqualsIgnoreCase(item.token, "gzip") ||
        text::EqualsIgnoreCase(item.token, "x-gzip")) {
      raise(gzip, item.quality);
    } else if (text::EqualsIgnoreCase(item.token, "zstd")) {
      raise(zstd, item.quality);
    } else if (item.token == "*") {
      raise(any, item.quality);
    }
  }
  // Only a coding that was not named falls back to "*". For "gzip;q=0, *;q=0.5" gzip stays at 0
  // and zstd gets 0.5, so zstd is chosen.
  const double gzipQuality = gzip.value_or(any.value_or(0));
  const double zstdQuality = zstd.value_or(any.value_or(0));
  if (gzipQuality <= 0 && zstdQuality <= 0) return ContentEncoding::Identity;
  return zstdQuality > gzipQuality ? ContentEncoding::Zstd : ContentEncoding::Gzip;
}

ExpositionFormat NegotiateFormat(std::string_view accept) {
  std::vector<ListItem> items = parseList(accept);
  // The sort must be stable: among ranges of equal quality, the one listed first in the header is
  // tried first.
  std::stable_sort(items.begin(), items.end(),
                   [](const ListItem& a, const ListItem& b) { return a.quality > b.quality; });
  for (const ListItem& item : items) {
    if (item.quality <= 0) continue;
    if (text::EqualsIgnoreCase(item.token, "application/vnd.google.protobuf") &&
        param(item, "proto") == "io.prometheus.client.MetricFamily" &&
        param(item, "encoding") == "delimited") {
      return ExpositionFormat::Protobuf;
    }
    // A text/plain range with some other version is passed over, and the next range gets its turn.
    const std::string_view version = param(item, "version");
    if (text::EqualsIgnoreCase(item.token, "text/plain") &&
        (version.empty() || version == "0.0.4")) {
      return ExpositionFormat::Text;
    }
  }
  return ExpositionFormat::Text;
}

base::Result<std::string> Gzip(std::string_view data) {
  z_stream stream{};
  // 16 added to the window bits asks zlib for the gzip wrapper; level 1 keeps scrapes cheap.
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return base::Error::New("gzip: cannot initialise the compressor");
  }
  // deflateBound depends on the stream's settings, so it follows deflateInit2. It gives room for
  // the worst case, which lets a single Z_FINISH call do all the work.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  const std::size_t written = stream.total_out;
  // The stream is released before the status is tested, so the failure return does not leak the
  // compressor's memory.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return base::Error::New("gzip: compression failed");
  out.resize(written);
  return out;
}

base::Result<std::string> Zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // Level 1, as for gzip: scrapes stay cheap.
  const std::size_t written = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 1);
  // ZSTD_compress returns a size or an error code in the same integer, so this test must come
  // before the value is used as a length.
  if (ZSTD_isError(written)) {
    return base::Error::New(std::string("zstd: ") + ZSTD_getErrorName(written));
  }
  out.resize(written);
  return out;
}

}  // namespace quorrel::prometheus
