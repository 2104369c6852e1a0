#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/awaitable.hpp"
#include "platform/base/call_context.hpp"
#include "platform/web/headers.hpp"

namespace quorrel::web {

class RequestContext;
class TrustedProxies;

// Every handler and middleware: a coroutine over the request's context. Middleware calls
// co_await ctx.Next() to run the rest of the chain.
using RequestHandler = std::function<boost::asio::awaitable<void>(RequestContext&)>;
using HandlersChain = std::vector<RequestHandler>;

// The longest chain a route may have.
inline constexpr std::size_t kMaxChainLength = 62;

// The request as received.
struct Request {
  std::string method;
  std::string target;    // the request-target, undecoded
  std::string path;      // the percent-decoded path
  std::string rawQuery;  // the text after "?", undecoded; empty without a query
  int version = 11;      // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  std::string body;
  std::string remoteIP;  // the peer's address, empty when unknown

  void Clear();
};

// An open file descriptor, closed when dropped.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Bytes of a file sent after the in-memory body, each piece preceded by its own text.
struct FileBody {
  struct Part {
    std::string prefix;
    std::int64_t offset = 0;
    std::int64_t length = 0;
  };
  FileHandle file;
  std::vector<Part> parts;
  std::string trailer;

  std::int64_t Size() const;
};

// The response being built. The status is only recorded until the headers are committed
// (by the first body byte or WriteHeaderNow); after that, status changes are ignored.
class Response {
 public:
  int Status() const { return status_; }
  void SetStatus(int code) {
    if (!committed_) status_ = code;
  }
  bool Written() const { return committed_; }
  void WriteHeaderNow() { committed_ = true; }

  Headers& Header() { return headers_; }
  const Headers& Header() const { return headers_; }

  void Write(std::string_view bytes) {
    committed_ = true;
    body_.append(bytes);
  }
  // The same; into a still empty body the text moves instead of being copied.
  void WriteOwned(std::string&& bytes) {
    committed_ = true;
    if (body_.empty()) {
      body_ = std::move(bytes);
    } else {
      body_.append(bytes);
    }
  }
  const std::string& Body() const { return body_; }
  std::string& MutableBody() { return body_; }

  // Streams `file` after the body; the connection sends it.
  void SetFileBody(FileBody file) { file_ = std::move(file); }
  std::optional<FileBody>& File() { return file_; }

  // Sends nothing at all and drops the connection (the client is gone).
  void Suppress() { suppressed_ = true; }
  bool Suppressed() const { return suppressed_; }

  void Clear();
  // Takes back a status and body not yet sent, keeping the headers, so that another answer
  // can take their place.
  void Retract() {
    committed_ = false;
    body_.clear();
    file_.reset();
  }

 private:
  int status_ = 200;
  bool committed_ = false;
  bool suppressed_ = false;
  Headers headers_;
  std::string body_;
  std::optional<FileBody> file_;
};

// What a connection offers its request context: noticing the client going away.
class PeerWatch {
 public:
  virtual ~PeerWatch() = default;
  // Cancels `source` when the peer closes the connection before the response is done.
  virtual void Watch(base::CancelSource source) = 0;
};

// The per-request context every handler receives. It belongs to one connection and is reused
// for that connection's next request, so handlers keep no reference to it after they return.
// A request runs on one thread from start to end, so nothing here needs a lock.
class RequestContext {
 public:
  RequestContext();
  ~RequestContext();
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  Request& Req() { return request_; }
  const Request& Req() const { return request_; }
  Response& Writer() { return response_; }
  const Response& Writer() const { return response_; }

  std::string_view Method() const { return request_.method; }
  std::string_view Path() const { return request_.path; }
  // The first value of a request header, empty when absent.
  std::string_view Header(std::string_view name) const { return request_.headers.Get(name); }

  // A path parameter (":id", "*filepath") of the matched route, decoded; empty when absent.
  std::string_view Param(std::string_view name) const;
  // The first value of a query parameter, decoded; empty when absent.
  std::string_view Query(std::string_view name);

  // The value of type T that a handler earlier in the chain lends to the rest of it (see
  // Lend), or nullptr when none is lent now.
  template <typename T>
  T* Lent() const {
    return static_cast<T*>(findLent(&kStateType<T>));
  }

  // Runs the rest of the chain, then returns.
  boost::asio::awaitable<void> Next();
  // No later handler of the chain runs; the ones already running continue.
  void Abort();
  bool IsAborted() const;
  // Records `code`, commits the headers with an empty body and aborts.
  void AbortWithStatus(int code);

  // Records the status without writing anything.
  void Status(int code) { response_.SetStatus(code); }
  int StatusCode() const { return response_.Status(); }

  // Renders already-encoded JSON: records `code`, sets Content-Type
  // "application/json; charset=utf-8" unless present, and writes the body (no body for 1xx,
  // 204 and 304).
  void JSON(int code, std::string_view encodedJson);
  // The same, moving the text into a still empty body. (A template, so that a string literal
  // still goes to the overload above.)
  template <typename Text>
  requires std::same_as<Text, std::string>
  void JSON(int code, Text&& encodedJson) {
    if (startBody(code, kJsonContentType)) response_.WriteOwned(std::move(encodedJson));
  }
  // {"error": message} with `code`.
  void JSONError(int code, std::string_view message);
  // Writes `bytes` with the given Content-Type (unless one is set) and `code`.
  void Data(int code, std::string_view contentType, std::string_view bytes);

  // The matched route's pattern ("/api/v1/counters/:id"), empty when none matched.
  std::string_view FullPath() const { return fullPath_; }
  // The client's address with every proxy trusted (X-Forwarded-For, X-Real-IP, the peer), as
  // logged. Never key a limit on it: any client can write those headers.
  std::string_view ClientIP() const;
  // The address that limits and shared queues key on: the peer, or what the trusted proxies
  // vouch for (see TrustedProxies::LimitingAddress).
  std::string_view LimitingAddress() const;

  // The request's cancellation: cancelled when the client closes the connection while the
  // request is being handled.
  base::CallContext Context();
  // Makes the operations of the rest of the request join `unit` (see base::CallUnit); null
  // ends that.
  void SetCallUnit(std::shared_ptr<base::CallUnit> unit) { unit_ = std::move(unit); }

  // Errors recorded on the request, written after its access-log line.
  void AddError(std::string text) { errors_.push_back(std::move(text)); }
  const std::vector<std::string>& Errors() const { return errors_; }
  // Why the request failed on the server's side (a database error behind a 500, say): kept for
  // the request's log entry, never sent to the client. The last one set wins.
  void SetFailureCause(std::string text) { failureCause_ = std::move(text); }
  const std::string& FailureCause() const { return failureCause_; }

  // For the engine and the connection.
  using Params = std::vector<std::pair<std::string_view, std::string_view>>;
  Params& MutableParams() { return params_; }
  // Starts `chain` from its first handler, with `fullPath` as the matched pattern.
  boost::asio::awaitable<void> Run(const HandlersChain& chain, std::string_view fullPath);
  void SetPeerWatch(PeerWatch* watch) { peerWatch_ = watch; }
  // The proxies whose X-Forwarded-For is believed for LimitingAddress; none without it.
  void SetTrustedProxies(const TrustedProxies* proxies) { trustedProxies_ = proxies; }
  // Drops everything of the previous request, keeping storage for the next.
  void Reset();
  // The storage kept for the next request, roughly, in bytes.
  std::size_t BufferBytes() const;
  // Gives back each request or response buffer larger than `keep` bytes; returns how many
  // bytes were given back. Call between requests.
  std::size_t ReleaseLargeBuffers(std::size_t keep);

 private:
  static constexpr int kAbortIndex = static_cast<int>(kMaxChainLength) + 1;
  static constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

  // Records `code` and the Content-Type (unless set); false, with the headers committed, when
  // `code` allows no body.
  bool startBody(int code, std::string_view contentType);

  template <typename T>
  friend class Lend;
  // One address per type, which names the type among the lent values.
  template <typename T>
  static constexpr char kStateType = 0;
  struct LentValue {
    const void* type;
    void* value;
  };
  // As many values as the chain's handlers lend at once; a chain lending more is a fault.
  static constexpr std::size_t kMaxLent = 4;
  void lend(const void* type, void* value);
  void endLend(const void* type, const void* value);
  void* findLent(const void* type) const;

  Request request_;
  Response response_;
  Params params_;
  std::array<LentValue, kMaxLent> lent_{};
  std::size_t lentCount_ = 0;
  std::vector<std::string> errors_;
  std::string failureCause_;
  std::vector<std::pair<std::string, std::string>> query_;
  bool queryParsed_ = false;
  mutable std::optional<std::string_view> clientIP_;
  mutable std::optional<std::string> limitingAddress_;
  const TrustedProxies* trustedProxies_ = nullptr;
  const HandlersChain* chain_ = nullptr;
  std::string_view fullPath_;
  int index_ = -1;
  std::optional<base::CancelSource> cancel_;
  std::shared_ptr<base::CallUnit> unit_;
  PeerWatch* peerWatch_ = nullptr;
};

// Lends `value` to the handlers that run after the lender in the request's chain, found by its
// type through RequestContext::Lent, until this object ends: a middleware keeps it in its frame
// around `co_await ctx.Next()`, so that what it lends never outlives the frame that owns it, nor
// is read by a handler of a chain it did not run in. Within one lend, a type's newest value is
// the one found.
template <typename T>
class Lend {
 public:
  Lend(RequestContext& ctx, T& value) : ctx_(ctx), value_(&value) {
    // Stored without its const; Lent<T> gives it back as T* only.
    ctx_.lend(&RequestContext::kStateType<T>, const_cast<std::remove_const_t<T>*>(value_));
  }
  ~Lend() { ctx_.endLend(&RequestContext::kStateType<T>, value_); }
  Lend(const Lend&) = delete;
  Lend& operator=(const Lend&) = delete;

 private:
  RequestContext& ctx_;
  T* value_;
};

}  // namespace quorrel::web
