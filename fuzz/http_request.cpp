// Everything the HTTP layer parses from a request: the request stream itself (request line,
// header fields, bodies, and the framing rules that refuse ambiguous ones), the target's path and
// query, Range, the conditional dates, the proxy headers, path cleaning and route matching, and the
// access-log quoting of the path.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/text.hpp"
#include "platform/timeutil/http_date.hpp"
#include "platform/web/access_log.hpp"
#include "platform/web/byte_range.hpp"
#include "platform/web/client_ip.hpp"
#include "platform/web/mime.hpp"
#include "platform/web/route_tree.hpp"
#include "platform/web/server.hpp"
#include "platform/web/url.hpp"

using namespace quorrel::web;
using quorrel::timeutil::AppendHTTPDate;
using quorrel::timeutil::ParseHTTPDate;

namespace {

const RouteTree& routes() {
  static const RouteTree tree = [] {
    RouteTree t;
    int i = 0;
    for (const char* p : {"/", "/health", "/api/v1/counters", "/api/v1/counters/:id",
                          "/api/v1/counters/:id/increment", "/static/*filepath"})
      (void)t.Add(p, i++);
    return t;
  }();
  return tree;
}

void checkParts(const Request& request) {
  volatile std::size_t sink = 0;
  ForEachQueryPair(request.rawQuery, [&](std::string_view k, std::string_view v) {
    sink = sink + k.size() + v.size();
    return true;
  });
  std::vector<ByteRange> ranges;
  if (ParseRange(request.headers.Get("Range"), 1000, ranges) == RangeResult::Ok) {
    for (const ByteRange& r : ranges) {
      // A parsed range always lies inside the content.
      if (r.start < 0 || r.length <= 0 || r.start + r.length > 1000) __builtin_trap();
    }
  }
  for (const char* name : {"If-Modified-Since", "If-Unmodified-Since", "If-Range"}) {
    if (auto t = ParseHTTPDate(request.headers.Get(name))) {
      // What parses formats back to the same instant.
      std::string text;
      AppendHTTPDate(text, *t);
      if (ParseHTTPDate(text) != t) __builtin_trap();
    }
  }
  std::string_view ip = ClientIPFrom(request.headers, "192.0.2.1");
  if (ip != "192.0.2.1" && !IsValidIP(ip)) __builtin_trap();
  // A cleaned rooted path never climbs: no "/"-separated element is "..".
  std::string cleaned = CleanPath(request.path);
  if (!request.path.empty() && request.path[0] == '/') {
    std::string_view rest = cleaned;
    while (!rest.empty()) {
      std::size_t slash = rest.find('/');
      if (rest.substr(0, slash) == "..") __builtin_trap();
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  RouteTree::Params params;
  (void)routes().Find(request.path, params);
  std::string quoted;
  quorrel::text::AppendQuoted(quoted, request.path, quorrel::text::Hidden::C1Controls);
  (void)DetectContentType(request.body);
  (void)TypeByExtension(request.path);
}

// What the reader lets through is framed one way only: one Host at most, never both a length
// and a transfer coding, no line breaks inside a value, a target within its limit, and the same
// request read back from its plain serialization.
void checkFraming(const Request& request, const ServerOptions& options) {
  int hosts = 0;
  bool length = false;
  bool coding = false;
  for (const Headers::Field& field : request.headers) {
    if (field.value.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    if (quorrel::text::EqualsIgnoreCase(field.name, "Host")) ++hosts;
    if (quorrel::text::EqualsIgnoreCase(field.name, "Content-Length")) length = true;
    if (quorrel::text::EqualsIgnoreCase(field.name, "Transfer-Encoding")) coding = true;
  }
  if (hosts > 1 || (request.version == 11 && hosts == 0) || (length && coding)) __builtin_trap();
  if (request.target.size() > 8192) __builtin_trap();

  std::string plain = request.method + " " + request.target +
                      (request.version == 10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  for (const Headers::Field& field : request.headers) {
    if (quorrel::text::EqualsIgnoreCase(field.name, "Content-Length") ||
        quorrel::text::EqualsIgnoreCase(field.name, "Transfer-Encoding"))
      continue;
    plain += field.name + ": " + field.value + "\r\n";
  }
  plain += "Content-Length: " + std::to_string(request.body.size()) + "\r\n\r\n" + request.body;
  ServerOptions roomy = options;
  roomy.maxHeaderBytes *= 2;  // the plain form may be longer than what was sent
  int again = 0;
  ParseRequestStream(plain, roomy, [&](Request& reread) {
    ++again;
    if (reread.method != request.method || reread.target != request.target ||
        reread.path != request.path || reread.body != request.body)
      __builtin_trap();
  });
  if (again != 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ServerOptions options;
  options.maxBodyBytes = 4096;
  options.maxHeaderBytes = 8192;
  ParseRequestStream(bytes, options, [&](Request& request) {
    checkFraming(request, options);
    checkParts(request);
  });

  // The same parsers on the raw bytes, for inputs that are no valid request.
  Request direct;
  std::string path, query;
  if (ParseRequestTarget(bytes, path, query)) {
    direct.path = path;
    direct.rawQuery = query;
  }
  direct.headers.Add("Range", bytes);
  direct.headers.Add("If-Modified-Since", bytes);
  direct.headers.Add("X-Forwarded-For", bytes);
  direct.body.assign(bytes);
  checkParts(direct);
  return 0;
}
