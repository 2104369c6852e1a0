/*
 * Dispatches parsed HTTP requests to handlers by path and builds the responses. A caller fills a
 * Request, with SplitTarget dividing its target, and hands it to ServeMux::Serve, which looks the
 * path up under a lock and runs the handler outside it. Header lookup and replacement share one
 * case-insensitive comparison. The process-wide mux is created on first use with /debug/vars
 * already registered, and that page's JSON is assembled afresh for each request.
 */
#include "platform/httpmux/mux.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/json/string_writer.hpp"

namespace quorrel::httpmux {
namespace {

// The four-iterator std::equal also compares lengths, so a mere prefix does not match. Only A to Z
// are folded, whatever the locale.
bool equalFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// The result points into `headers`, so it is valid only until they change or go away. An absent
// header and one with an empty value look the same.
std::string_view findHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                            std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalFold(key, name)) return value;
  }
  return {};
}

Response debugVars(const Request& request) {
  if (request.method != "GET" && request.method != "HEAD") {
    Response response = PlainText(405, "Method Not Allowed\n");
    response.SetHeader("Allow", "GET, HEAD");
    return response;
  }
  Response response;
  response.SetHeader("Content-Type", "application/json; charset=utf-8");
  response.body = DebugVarsJson();
  return response;
}

}  // namespace

void SplitTarget(std::string_view target, Request& request) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const std::size_t authority = target.find("//") + 2;
    const std::size_t path = target.find_first_of("/?", authority);
    target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
  }
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  request.query =
      question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
  if (request.path.empty() || request.path[0] != '/') request.path.insert(0, "/");
}

std::string_view Request::Header(std::string_view name) const {
  return findHeader(headers, name);
}

void Response::SetHeader(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return equalFold(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

std::string_view Response::Header(std::string_view name) const {
  return findHeader(headers, name);
}

Response PlainText(int status, std::string body) {
  Response response;
  response.status = status;
  response.SetHeader("Content-Type", "text/plain; charset=utf-8");
  response.SetHeader("X-Content-Type-Options", "nosniff");
  response.body = std::move(body);
  return response;
}

void ServeMux::Handle(std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing entry untouched, so on a duplicate `it` points at the earlier
  // registration and its key can be printed.
  auto [it, added] =
      handlers_.try_emplace(std::move(path), std::make_shared<const Handler>(std::move(handler)));
  if (!added) {
    std::fprintf(stderr, "httpmux: multiple registrations for %s\n", it->first.c_str());
    std::abort();
  }
}

Response ServeMux::Serve(const Request& request) const {
  // This copy keeps the handler alive once the lock is released. Running it unlocked lets requests
  // overlap and lets a handler call back into the same mux without deadlock.
  std::shared_ptr<const Handler> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(request.path);
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) return PlainText(404, "404 page not found\n");
  return (*handler)(request);
}

ServeMux& DefaultServeMux() {
  static ServeMux* mux = [] {
    auto* m = new ServeMux();  // never destroyed: its listener may serve until the process exits
    m->Handle("/debug/vars", debugVars);
    return m;
  }();
  return *mux;
}

std::string DebugVarsJson() {
  std::string out = "{\"cmdline\":[";
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::size_t start = 0;
  bool first = true;
  while (start < cmdline.size()) {
    // Arguments are separated by NUL bytes: "a\0b\0" gives "a" and "b", and two NULs in a row give
    // an empty argument. An unreadable file gives an empty list.
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    if (!first) out += ',';
    first = false;
    json::AppendQuoted(out, std::string_view(cmdline).substr(start, end - start));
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
    // The names are plain ASCII literals, so they need no JSON escaping.
    out += name;
    out += "\":";
    out += std::to_string(value);
  }
  out += "}}\n";
  return out;
}

}  // namespace quorrel::httpmux
