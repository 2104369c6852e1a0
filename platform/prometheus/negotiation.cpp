#include "platform/prometheus/negotiation.hpp"

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace quorrel::prometheus {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

bool equalFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// A quality value: "0" to "1" with at most three decimals. Anything else is not one.
std::optional<double> parseQuality(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  const bool one = text[0] == '1';
  if (text.size() == 1) return one ? 1.0 : 0.0;
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  double value = one ? 1.0 : 0.0;
  double scale = 0.1;
  for (char c : text.substr(2)) {
    if (c < '0' || c > '9' || (one && c != '0')) return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value;
}

}  // namespace

bool AcceptsGzip(std::string_view header) {
  std::optional<double> gzip;
  std::optional<double> any;
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);

    const std::size_t semicolon = item.find(';');
    const std::string_view coding = trim(item.substr(0, semicolon));
    double quality = 1;
    if (semicolon != std::string_view::npos) {
      std::string_view params = item.substr(semicolon + 1);
      while (!params.empty()) {
        const std::size_t next = params.find(';');
        const std::string_view param = trim(params.substr(0, next));
        params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
        const std::size_t equals = param.find('=');
        if (equals == std::string_view::npos) continue;
        if (equalFold(trim(param.substr(0, equals)), "q")) {
          quality = parseQuality(trim(param.substr(equals + 1))).value_or(0);
        }
      }
    }
    if (equalFold(coding, "gzip") || equalFold(coding, "x-gzip")) {
      gzip = std::max(gzip.value_or(0), quality);
    } else if (coding == "*") {
      any = std::max(any.value_or(0), quality);
    }
  }
  if (gzip) return *gzip > 0;
  return any.value_or(0) > 0;
}

base::Result<std::string> Gzip(std::string_view data) {
  z_stream stream{};
  // 16 added to the window bits asks zlib for the gzip wrapper; level 1 keeps scrapes cheap.
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return base::Error::New("gzip: cannot initialise the compressor");
  }
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  const std::size_t written = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return base::Error::New("gzip: compression failed");
  out.resize(written);
  return out;
}

}  // namespace quorrel::prometheus
