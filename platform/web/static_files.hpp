#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/web/request_context.hpp"

namespace quorrel::web {

// How files are sent beyond the defaults.
struct StaticOptions {
  // The Cache-Control of a file found (and of its 304), by its path; none when it gives an
  // empty text, or when there is no function.
  std::function<std::string(std::string_view path)> cacheControl;
  // A file may have siblings compressed ahead of time, "NAME.br" (brotli) and "NAME.gz" (gzip),
  // no older than itself. Such a file is sent with Vary: Accept-Encoding, and as the sibling
  // that the request's Accept-Encoding prefers (brotli on a tie), with Content-Encoding; ranges
  // then count bytes of the compressed form. A client that accepts neither gets the file itself.
  // Only files whose type follows from their extension are sent compressed.
  bool precompressed = false;
};

// Serves one file in answer to the request, as a standard static file server does: content
// type by extension or by sniffing, Last-Modified, conditional requests (304, 412), byte ranges
// (206, multipart/byteranges, 416) and HEAD. A request path with a ".." element answers 400
// "invalid URL path"; one ending in "/index.html" is redirected to "./"; a missing file answers
// 404 "404 page not found".
void ServeFile(RequestContext& ctx, const std::string& filePath, const StaticOptions& options = {});

// Serves the file named by the request's `paramName` parameter (a "*name" parameter, starting
// with "/") below the directory `root`. Directories get their trailing "/" (or lose it for
// files), "/index.html" is redirected to "./", a directory's own "index.html" is served and a
// directory without one answers 404 with an empty listing. When the file cannot be opened, the
// status is set to 404 and `notFound` handles the request instead.
RequestHandler StaticDirectoryHandler(std::string root, std::string paramName,
                                      const HandlersChain* notFound, StaticOptions options = {});

// Writes a plain-text error: the status, "text/plain; charset=utf-8", "X-Content-Type-Options:
// nosniff" and `text` plus a newline as the body.
void WritePlainError(RequestContext& ctx, int code, std::string_view text);

}  // namespace quorrel::web
