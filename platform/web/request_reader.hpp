#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/web/request_context.hpp"

namespace quorrel::web {

struct RequestLimits {
  std::uint64_t maxBodyBytes = 1u << 20;
  // The request line and header fields together.
  std::uint32_t maxHeaderBytes = 64u << 10;
  // The request-target alone.
  std::uint32_t maxTargetBytes = 8u << 10;
  // Only the HTTP parser's own checks, for a bare listener: no framing rules beyond it, no
  // target limit, no Host check, and the target left as sent (path and rawQuery stay empty).
  bool bare = false;
};

// Reads one request after another from the bytes of a connection into a Request, with strict
// framing: a body's length comes from exactly one of Content-Length or a Transfer-Encoding of
// just "chunked", so that no byte can be read as body by one party and as a request by another.
// Whatever is ambiguous is refused with a status and the connection must then be closed.
class RequestReader {
 public:
  enum class Progress {
    NeedMore,  // feed more bytes
    Complete,  // the request is in place, target split and decoded
    Refused,   // answer RefusalStatus() and close
  };
  struct Step {
    std::size_t used = 0;  // bytes consumed from the front of what was fed
    Progress progress = Progress::NeedMore;
  };

  RequestReader(Request& request, RequestLimits limits);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Clears the request and starts reading the next one.
  void Start();
  // Consumes what it can of `bytes` (whole header lines, body bytes); the caller keeps the
  // rest and feeds it again with more behind it.
  Step Feed(std::string_view bytes);
  // Called when no more bytes can be buffered before the header is complete.
  void RefuseOversizedHeader(std::string_view buffered);

  bool HeaderDone() const;
  // Whether the connection may carry another request after this one.
  bool KeepAlive() const;
  // The status to answer a refused request with: 400, 413, 414, 431 or 501.
  int RefusalStatus() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorrel::web
