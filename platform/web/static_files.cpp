/*
 * Answers requests with files from disk, including conditional requests, byte ranges and files
 * compressed ahead of time. A request enters through ServeFile or the handler that
 * StaticDirectoryHandler builds, and both pass it to serveFile, which settles redirects,
 * directories and compressed siblings. serveContent then sets the headers, lets the preconditions
 * end the request early, picks the ranges and gives the open file to the response writer. An
 * OpenedFile carries the descriptor and its metadata through these steps, so size and time come
 * from the descriptor and not from a second look at the path.
 */
#include "platform/web/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/text/text.hpp"
#include "platform/timeutil/http_date.hpp"
#include "platform/web/byte_range.hpp"
#include "platform/web/header_list.hpp"
#include "platform/web/mime.hpp"
#include "platform/web/url.hpp"

namespace quorrel::web {

namespace {

constexpr std::string_view kIndexPage = "/index.html";

bool endsWith(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap for a string shorter than the
  // suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view baseName(std::string_view path) {
  // Trailing slashes go first, so "/a/b/" gives "b". A lone "/" is kept by the loop and then gives
  // an empty name.
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A redirect relative to the request's own path, keeping its query.
void localRedirect(RequestContext& ctx, std::string_view target) {
  std::string location(target);
  if (!ctx.Req().rawQuery.empty()) {
    location.push_back('?');
    location.append(ctx.Req().rawQuery);
  }
  ctx.Writer().Header().Set("Location", location);
  ctx.Status(301);
  ctx.Writer().WriteHeaderNow();
}

struct OpenedFile {
  FileHandle file;
  struct stat info {};
};

// Opens a regular file or a directory. FIFOs and devices count as missing: opening them could
// block the thread or read endlessly.
int openFile(const std::string& path, OpenedFile& out) {
  // c_str() ends at the first NUL, so a path with one inside would open a different, shorter path.
  if (path.find('\0') != std::string::npos) return ENOENT;
  // O_NONBLOCK lets the open of a FIFO return at once, so the fstat below gets the chance to
  // reject it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  // Stored before the checks, so `out` can hold a descriptor even when an error is returned;
  // callers must go by the return value.
  out.file = FileHandle(fd);
  if (::fstat(fd, &out.info) != 0) return errno;
  if (!S_ISREG(out.info.st_mode) && !S_ISDIR(out.info.st_mode)) return ENOENT;
  return 0;
}

void writeOpenError(RequestContext& ctx, int error) {
  // Reached mainly through ServeFile, since StaticDirectoryHandler sends a failed open to its
  // fallback. Errors that say nothing about the file itself, such as EMFILE when descriptors run
  // out, become 500 and not a false "not found".
  if (error == EACCES || error == EPERM) {
    WritePlainError(ctx, 403, "403 Forbidden");
  } else if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP) {
    WritePlainError(ctx, 404, "404 page not found");
  } else {
    WritePlainError(ctx, 500, "500 Internal Server Error");
  }
}

// None means the header is absent or unusable, which lets the caller go on to the next header;
// True and False are real verdicts.
enum class Condition { None, True, False };

bool listHasStar(std::string_view list) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    // Without a comma the count is npos, so the item is the whole remainder and the loop ends
    // after it.
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
      item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
      item.remove_suffix(1);
    if (item == "*") return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Our files carry no entity tag, so "*" is the only tag that can match.
Condition checkIfMatch(const Headers& h) {
  if (!h.Has("If-Match")) return Condition::None;
  // With no tag to compare, a header such as If-Match: "abc" is False and leads to 412.
  return listHasStar(h.Get("If-Match")) ? Condition::True : Condition::False;
}

Condition checkIfNoneMatch(const Headers& h) {
  if (!h.Has("If-None-Match")) return Condition::None;
  // The sense is reversed here: a match is False. A header without "*" gives True, not None, and
  // that keeps answeredByPreconditions from looking at If-Modified-Since.
  return listHasStar(h.Get("If-None-Match")) ? Condition::False : Condition::True;
}

Condition checkDate(std::string_view header, std::int64_t modTime, bool wantNotAfter) {
  // A missing or malformed date, or a file without a positive time, makes the header count as
  // absent.
  if (header.empty() || modTime <= 0) return Condition::None;
  auto t = timeutil::ParseHTTPDate(header);
  if (!t) return Condition::None;
  // Compared in whole seconds: a file time of 1000 against a date of 1000 is "not after", 1001 is
  // after. Both callers ask for "not after", so True lets If-Unmodified-Since pass but means 304
  // for If-Modified-Since.
  const bool notAfter = modTime <= *t;
  return notAfter == wantNotAfter ? Condition::True : Condition::False;
}

bool isGetOrHead(std::string_view method) {
  return method == "GET" || method == "HEAD";
}

// Whether the Range header may be used, given If-Range.
bool rangeAllowed(const Headers& h, std::int64_t modTime) {
  std::string_view ifRange = h.Get("If-Range");
  if (ifRange.empty()) return true;
  // An entity tag, strong or weak, cannot match a file that has none, so the whole file is sent.
  if (ifRange.front() == '"' || ifRange.substr(0, 2) == "W/") return false;
  auto t = timeutil::ParseHTTPDate(ifRange);
  // The date must equal the file's time exactly; a later date is refused as well, unlike in
  // checkDate.
  return t && modTime > 0 && *t == modTime;
}

void writeNotModified(RequestContext& ctx) {
  Headers& h = ctx.Writer().Header();
  // These fields describe a body, and a 304 has none. Cache-Control, Last-Modified and Vary, set
  // before this point, stay.
  h.Remove("Content-Type");
  h.Remove("Content-Length");
  h.Remove("Content-Encoding");
  ctx.Status(304);
  ctx.Writer().WriteHeaderNow();
}

// Returns true when the preconditions already answered the request.
bool answeredByPreconditions(RequestContext& ctx, std::int64_t modTime) {
  const Headers& h = ctx.Req().headers;
  Condition c = checkIfMatch(h);
  // The date counts just when If-Match is absent; a True from If-Match is not overruled by it.
  if (c == Condition::None) c = checkDate(h.Get("If-Unmodified-Since"), modTime, true);
  if (c == Condition::False) {
    ctx.Status(412);
    ctx.Writer().WriteHeaderNow();
    return true;
  }
  c = checkIfNoneMatch(h);
  if (c == Condition::False) {
    // A matching tag means "use your copy" for a read, but a failed precondition for other
    // methods.
    if (isGetOrHead(ctx.Method())) {
      writeNotModified(ctx);
    } else {
      ctx.Status(412);
      ctx.Writer().WriteHeaderNow();
    }
    return true;
  }
  if (c == Condition::None && isGetOrHead(ctx.Method()) &&
      checkDate(h.Get("If-Modified-Since"), modTime, true) == Condition::True) {
    writeNotModified(ctx);
    return true;
  }
  return false;
}

std::string randomBoundary() {
  // One generator per thread, seeded on first use, so no lock is needed.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::string boundary;
  // The file is not searched for the boundary; its length is what makes a chance match in the data
  // improbable.
  for (int i = 0; i < 30; ++i)
    boundary.push_back(text::HexDigit(static_cast<unsigned>(generator())));
  return boundary;
}

std::string contentRange(const ByteRange& r, std::int64_t size) {
  // The last position is inclusive, hence the minus one: start 0, length 500 of 1234 bytes gives
  // "bytes 0-499/1234".
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

// The precompressed siblings, in order of preference on a tie.
struct Precompressed {
  std::string_view coding;
  std::string_view suffix;
};
constexpr Precompressed kPrecompressed[] = {{"br", ".br"}, {"gzip", ".gz"}};

// When `fsPath` has precompressed siblings, adds Vary: Accept-Encoding and opens into `encoded`
// the one the request prefers, returning its coding; empty when the file itself is to be sent.
std::string_view selectPrecompressed(RequestContext& ctx, const std::string& fsPath,
                                     const OpenedFile& original, OpenedFile& encoded) {
  // Without a known extension the type would have to be sniffed, and from compressed bytes that
  // would describe the compression and not the content.
  if (TypeByExtension(fsPath).empty()) return {};
  OpenedFile found[std::size(kPrecompressed)];
  std::vector<std::string_view> codings;
  // Maps a position in `codings` back to its slot in `found`: with just the ".gz" sibling present,
  // codings[0] is "gzip" and indexes[0] is 1.
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < std::size(kPrecompressed); ++i) {
    OpenedFile& sibling = found[i];
    if (openFile(fsPath + std::string(kPrecompressed[i].suffix), sibling) != 0 ||
        !S_ISREG(sibling.info.st_mode))
      continue;
    // A sibling older than the file was not made from it.
    const timespec& made = sibling.info.st_mtim;
    // Nanoseconds are compared too, and equal times are accepted.
    const timespec& source = original.info.st_mtim;
    if (made.tv_sec < source.tv_sec ||
        (made.tv_sec == source.tv_sec && made.tv_nsec < source.tv_nsec))
      continue;
    codings.push_back(kPrecompressed[i].coding);
    indexes.push_back(i);
  }
  if (codings.empty()) return {};
  // Added before the choice is made, because the plain file is also an answer that depends on
  // Accept-Encoding, and a shared cache must know that.
  ctx.Writer().Header().Add("Vary", "Accept-Encoding");
  const std::size_t chosen = PreferredCoding(ctx.Req().headers.Get("Accept-Encoding"), codings);
  // An index one past the end means that no offered coding suits the client.
  if (chosen == codings.size()) return {};
  encoded = std::move(found[indexes[chosen]]);
  // The compressed form stands for the file: its validators are the file's.
  encoded.info.st_mtim = original.info.st_mtim;
  return codings[chosen];
}

void serveContent(RequestContext& ctx, std::string_view name, OpenedFile& opened,
                  const StaticOptions& options, std::string_view coding = {}) {
  const std::int64_t size = opened.info.st_size;
  const std::int64_t modTime = opened.info.st_mtim.tv_sec;
  Headers& out = ctx.Writer().Header();
  // Cache-Control and Last-Modified are set before the preconditions run, so that a 304 carries
  // them.
  if (options.cacheControl) {
    const std::string cacheControl = options.cacheControl(name);
    if (!cacheControl.empty()) out.Set("Cache-Control", cacheControl);
  }
  if (modTime > 0) {
    std::string date;
    timeutil::AppendHTTPDate(date, modTime);
    out.Set("Last-Modified", date);
  }
  if (answeredByPreconditions(ctx, modTime)) return;

  // A type already set on the response wins over detection. The copy is needed later, since a
  // multipart answer replaces the header but repeats the original type in every part.
  std::string contentType(out.Get("Content-Type"));
  if (!out.Has("Content-Type")) {
    contentType = TypeByExtension(name);
    if (contentType.empty()) {
      char head[512];
      // Reads from offset 0 without moving the file position; an empty file or a failed read is
      // sniffed as empty text.
      ssize_t n = ::pread(opened.file.get(), head, sizeof head, 0);
      contentType =
          DetectContentType(std::string_view(head, n > 0 ? static_cast<std::size_t>(n) : 0));
    }
    out.Set("Content-Type", contentType);
  }

  std::vector<ByteRange> ranges;
  const Headers& in = ctx.Req().headers;
  if (in.Has("Range") && rangeAllowed(in, modTime)) {
    RangeResult parsed = ParseRange(in.Get("Range"), size, ranges);
    if (parsed != RangeResult::Ok) {
      out.Set("Content-Range", "bytes */" + std::to_string(size));
      WritePlainError(
          ctx, 416,
          parsed == RangeResult::NoOverlap ? "invalid range: failed to overlap" : "invalid range");
      return;
    }
    // For a 100-byte file, 0-79 and 20-99 add up to 160, so the list is cleared and the answer is
    // a plain 200.
    std::int64_t total = 0;
    for (const ByteRange& r : ranges)
      total += r.length;
    // Asking for more than the whole is answered with the whole.
    if (total > size) ranges.clear();
  }

  FileBody body;
  int status = 200;
  // A single range is sent bare, with its position in the response header; several need multipart
  // framing around each part.
  if (ranges.size() == 1) {
    status = 206;
    out.Set("Content-Range", contentRange(ranges[0], size));
    body.parts.push_back({"", ranges[0].start, ranges[0].length});
  } else if (ranges.size() > 1) {
    status = 206;
    const std::string boundary = randomBoundary();
    out.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    bool first = true;
    for (const ByteRange& r : ranges) {
      // The line break before a boundary belongs to the delimiter and not to the preceding data,
      // so the first part has none.
      std::string prefix = first ? "" : "\r\n";
      first = false;
      prefix += "--" + boundary + "\r\nContent-Range: " + contentRange(r, size) +
                "\r\nContent-Type: " + contentType + "\r\n\r\n";
      body.parts.push_back({std::move(prefix), r.start, r.length});
    }
    body.trailer = "\r\n--" + boundary + "--\r\n";
  } else {
    body.parts.push_back({"", 0, size});
  }
  out.Set("Accept-Ranges", "bytes");
  // Set this late so that the 412 and 416 answers, whose bodies are not compressed, go without it.
  if (!coding.empty()) out.Set("Content-Encoding", coding);
  // Taken after the parts and trailer are complete, and sent for HEAD as well.
  out.Set("Content-Length", std::to_string(body.Size()));
  ctx.Status(status);
  ctx.Writer().WriteHeaderNow();
  if (ctx.Method() != "HEAD") {
    // Ownership of the descriptor moves to the body here, so `opened` must not be read from
    // afterwards.
    body.file = std::move(opened.file);
    ctx.Writer().SetFileBody(std::move(body));
  }
}

// Serves `fsPath` (the file system path of the URL path `urlPath`). With `redirect`, the
// trailing "/" of directories and files is corrected first.
void serveFile(RequestContext& ctx, const std::string& fsPath, std::string_view urlPath,
               bool redirect, const StaticOptions& options) {
  // Tested before any file is opened, and whatever `redirect` says: "/docs/index.html" goes to
  // "./", which the client resolves to "/docs/".
  if (endsWith(urlPath, kIndexPage)) {
    localRedirect(ctx, "./");
    return;
  }
  OpenedFile opened;
  if (int error = openFile(fsPath, opened)) {
    writeOpenError(ctx, error);
    return;
  }
  const bool isDir = S_ISDIR(opened.info.st_mode);
  if (redirect) {
    if (isDir && !endsWith(urlPath, "/")) {
      // Relative to the parent: "/a/docs" is sent to "docs/", which resolves to "/a/docs/".
      localRedirect(ctx, std::string(baseName(urlPath)) + "/");
      return;
    }
    // "/a/x.txt/" is sent to "../x.txt", which resolves to "/a/x.txt". The path "/" is left out
    // because it has no name to go back to.
    if (!isDir && endsWith(urlPath, "/") && urlPath != "/") {
      localRedirect(ctx, "../" + std::string(baseName(urlPath)));
      return;
    }
  }
  if (isDir) {
    std::string index = fsPath;
    if (!endsWith(index, "/")) index.push_back('/');
    index.append("index.html");
    OpenedFile indexFile;
    if (openFile(index, indexFile) == 0 && S_ISREG(indexFile.info.st_mode)) {
      serveContent(ctx, index, indexFile, options);
      return;
    }
    // No listings: an empty one, answered as not found.
    ctx.Writer().Header().Set("Content-Type", "text/html; charset=utf-8");
    ctx.Status(404);
    ctx.Writer().Write("<pre>\n</pre>\n");
    return;
  }
  if (options.precompressed) {
    OpenedFile encoded;
    const std::string_view coding = selectPrecompressed(ctx, fsPath, opened, encoded);
    if (!coding.empty()) {
      // Passes the original path and not the sibling's, so the content type and Cache-Control
      // follow "app.js" and not "app.js.br".
      serveContent(ctx, fsPath, encoded, options, coding);
      return;
    }
  }
  serveContent(ctx, fsPath, opened, options);
}

}  // namespace

void WritePlainError(RequestContext& ctx, int code, std::string_view text) {
  Headers& h = ctx.Writer().Header();
  // A length set earlier would describe some other body.
  h.Remove("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  ctx.Status(code);
  std::string body(text);
  body.push_back('\n');
  ctx.Writer().Write(body);
}

void ServeFile(RequestContext& ctx, const std::string& filePath, const StaticOptions& options) {
  if (ContainsDotDot(ctx.Path())) {
    WritePlainError(ctx, 400, "invalid URL path");
    return;
  }
  // No slash correction here: the caller chose the file, so the URL need not mirror its path.
  serveFile(ctx, filePath, ctx.Path(), false, options);
}

RequestHandler StaticDirectoryHandler(std::string root, std::string paramName,
                                      const HandlersChain* notFound, StaticOptions options) {
  // The chain is held by plain pointer and must outlive the handler. The captures live in the
  // handler object, which must itself stay alive until the coroutine finishes.
  return [root = std::move(root), paramName = std::move(paramName), notFound,
          options = std::move(options)](RequestContext& ctx) -> boost::asio::awaitable<void> {
    std::string_view urlPath = ctx.Param(paramName);
    // Like the URL path, the file path is cleaned: "//", "." and a trailing "/" go.
    std::string rooted(1, '/');
    rooted.append(urlPath);
    std::string fsPath = root + CleanPath(rooted);
    // Opened just to decide on the fallback before anything is written; serveFile opens the path
    // again for itself.
    OpenedFile probe;
    // ".." never climbs out of the root: such a request is handed to the fallback, which
    // refuses it.
    if (ContainsDotDot(urlPath) || openFile(fsPath, probe) != 0) {
      ctx.Status(404);
      for (const RequestHandler& handler : *notFound) {
        // Checked before each handler, so one that aborts stops those after it.
        if (ctx.IsAborted()) break;
        co_await handler(ctx);
      }
      co_return;
    }
    // The uncleaned URL path goes along, because its trailing "/" is what the redirects look at.
    serveFile(ctx, fsPath, urlPath, true, options);
  };
}

}  // namespace quorrel::web
