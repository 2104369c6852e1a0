/*
 * Answers requests on the metrics port. The handler reduces the request target to a bare path with
 * TargetPath, then passes the request to the scrape handler, to the process report or to a plain
 * 404. The report is built afresh for each request from /proc/self/cmdline and the allocator's
 * counters, so nothing is kept between requests.
 */
#include "internal/infrastructure/metrics/prometheus/metrics_listener.hpp"

#include <malloc.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "platform/json/string_writer.hpp"

namespace quorrel::metrics {
namespace {

void writePlainText(web::Response& response, int status, std::string_view body) {
  response.SetStatus(status);
  response.Header().Set("Content-Type", "text/plain; charset=utf-8");
  response.Header().Set("X-Content-Type-Options", "nosniff");
  response.Write(body);
}

// Arguments in /proc/self/cmdline each end in a NUL byte, so "app\0-v\0" becomes ["app","-v"]. A
// file that cannot be read gives an empty array.
std::string debugVarsJson() {
  std::string out = "{\"cmdline\":[";
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::size_t start = 0;
  bool first = true;
  while (start < cmdline.size()) {
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    if (!first) out += ',';
    first = false;
    json::AppendQuoted(out, std::string_view(cmdline).substr(start, end - start));
    // Steps over the NUL. After the last argument this reaches or passes the end of the text,
    // which stops the loop without adding an empty element.
    start = end + 1;
  }
  out += "],\"memstats\":{";
  const struct mallinfo2 heap = mallinfo2();
  const std::pair<const char*, std::size_t> fields[] = {
      {"arena", heap.arena},       {"ordblks", heap.ordblks},   {"smblks", heap.smblks},
      {"hblks", heap.hblks},       {"hblkhd", heap.hblkhd},     {"usmblks", heap.usmblks},
      {"fsmblks", heap.fsmblks},   {"uordblks", heap.uordblks}, {"fordblks", heap.fordblks},
      {"keepcost", heap.keepcost},
  };
  first = true;
  for (const auto& [name, value] : fields) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
    out += std::to_string(value);
  }
  out += "}}\n";
  return out;
}

void serveDebugVars(web::RequestContext& ctx) {
  if (ctx.Method() != "GET" && ctx.Method() != "HEAD") {
    writePlainText(ctx.Writer(), 405, "Method Not Allowed\n");
    ctx.Writer().Header().Set("Allow", "GET, HEAD");
    return;
  }
  ctx.Writer().Header().Set("Content-Type", "application/json; charset=utf-8");
  ctx.Writer().WriteOwned(debugVarsJson());
}

}  // namespace

std::string TargetPath(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const std::size_t authority = target.find("//") + 2;
    const std::size_t path = target.find_first_of("/?", authority);
    target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
  }
  std::string path(target.substr(0, target.find('?')));
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  return path;
}

// Paths are compared whole, so "/metrics/" gets the 404.
web::RequestHandler MetricsListenerHandler(prometheus::ScrapeHandler scrape) {
  return [scrape = std::move(scrape)](web::RequestContext& ctx) -> boost::asio::awaitable<void> {
    const std::string path = TargetPath(ctx.Req().target);
    if (path == "/metrics") {
      scrape(ctx.Req(), ctx.Writer());
    } else if (path == "/debug/vars") {
      serveDebugVars(ctx);
    } else {
      writePlainText(ctx.Writer(), 404, "404 page not found\n");
    }
    // Nothing here is awaited; this statement is what makes the lambda a coroutine, as its return
    // type requires.
    co_return;
  };
}

web::ServerOptions MetricsListenerOptions() {
  web::ServerOptions options;
  options.threads = 1;
  // 1,048,576 bytes of body and, below, 65,536 bytes of headers.
  options.maxBodyBytes = 1u << 20;
  options.maxHeaderBytes = 64u << 10;
  options.bare = true;
  // Scrapers are few; their descriptors come out of the reserve the API port leaves free.
  options.maxConnections = 128;
  return options;
}

}  // namespace quorrel::metrics
