/*
 * Holds the state of one request with its response and drives the handler chain over it. Run
 * selects a chain, Next moves an index through it, and Abort pushes that index beyond the end. The
 * parsed query, client address, limiting address and cancellation source are created on first use
 * and then kept, so Reset must drop them before the object serves another request. Clearing is
 * meant for reuse, and ReleaseLargeBuffers gives back storage that has grown too big.
 */
#include "platform/web/request_context.hpp"

#include <unistd.h>

#include <stdexcept>

#include "platform/json/string_writer.hpp"
#include "platform/web/client_ip.hpp"
#include "platform/web/status.hpp"
#include "platform/web/trusted_proxies.hpp"
#include "platform/web/url.hpp"

namespace quorrel::web {

// Clears field by field so that the strings can keep their storage for the next request. remoteIP
// is not touched.
void Request::Clear() {
  method.clear();
  target.clear();
  path.clear();
  rawQuery.clear();
  version = 11;
  headers.Clear();
  body.clear();
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this check a self-move would close the descriptor and then go on holding its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// Counts the trailer plus each part's prefix and length: a trailer of 10 and two parts with
// prefixes of 40 and lengths of 100 and 50 make 240.
std::int64_t FileBody::Size() const {
  std::int64_t size = static_cast<std::int64_t>(trailer.size());
  for (const Part& p : parts)
    size += static_cast<std::int64_t>(p.prefix.size()) + p.length;
  return size;
}

void Response::Clear() {
  status_ = 200;
  committed_ = false;
  suppressed_ = false;
  headers_.Clear();
  body_.clear();
  file_.reset();
}

namespace {

std::size_t releaseIfLarger(std::string& text, std::size_t keep) {
  const std::size_t bytes = text.capacity();
  if (bytes <= keep) return 0;
  // Swapping with an empty temporary releases the memory, which clear() would normally keep.
  std::string().swap(text);
  return bytes;
}

}  // namespace

RequestContext::RequestContext() = default;
RequestContext::~RequestContext() = default;

std::size_t RequestContext::BufferBytes() const {
  return request_.target.capacity() + request_.path.capacity() + request_.body.capacity() +
         request_.headers.Capacity() + response_.Header().Capacity() + response_.Body().capacity();
}

// The limit applies to each buffer separately, not to their sum. A buffer that is released loses
// its contents too, so the request and response must be finished with.
std::size_t RequestContext::ReleaseLargeBuffers(std::size_t keep) {
  return releaseIfLarger(request_.target, keep) + releaseIfLarger(request_.path, keep) +
         releaseIfLarger(request_.body, keep) + request_.headers.ReleaseIfLarger(keep) +
         response_.Header().ReleaseIfLarger(keep) + releaseIfLarger(response_.MutableBody(), keep);
}

void RequestContext::Reset() {
  request_.Clear();
  response_.Clear();
  params_.clear();
  lentCount_ = 0;
  errors_.clear();
  unit_.reset();
  failureCause_.clear();
  query_.clear();
  queryParsed_ = false;
  clientIP_.reset();
  limitingAddress_.reset();
  // With no chain set, a stray Next does nothing. trustedProxies_ and peerWatch_ are not reset and
  // carry over to the next request.
  chain_ = nullptr;
  fullPath_ = {};
  index_ = -1;
  cancel_.reset();
}

std::string_view RequestContext::Param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return {};
}

std::string_view RequestContext::Query(std::string_view name) {
  // A separate flag is needed because an empty list may also mean a query without pairs, which
  // would otherwise be parsed on every call. The first pair with a matching name wins.
  if (!queryParsed_) {
    queryParsed_ = true;
    ForEachQueryPair(request_.rawQuery, [this](std::string_view key, std::string_view value) {
      query_.emplace_back(key, value);
      return true;
    });
  }
  for (const auto& [key, value] : query_) {
    if (key == name) return value;
  }
  return {};
}

// The slots are fixed in number, so one lend too many throws instead of growing the list.
void RequestContext::lend(const void* type, void* value) {
  if (lentCount_ == lent_.size()) {
    throw std::logic_error("a request's chain lends more values at once than its context holds");
  }
  lent_[lentCount_++] = LentValue{type, value};
}

void RequestContext::endLend(const void* type, const void* value) {
  // Lends end in the reverse order of their start, so the match is almost always the last.
  for (std::size_t i = lentCount_; i-- > 0;) {
    if (lent_[i].type == type && lent_[i].value == value) {
      // Closes the gap without reordering, because findLent relies on later lends standing last:
      // removing B from A, B, C leaves A, C.
      for (std::size_t j = i + 1; j < lentCount_; ++j)
        lent_[j - 1] = lent_[j];
      --lentCount_;
      return;
    }
  }
}

void* RequestContext::findLent(const void* type) const {
  // Searches from the end, so an inner lend hides an outer one of the same type until it ends.
  for (std::size_t i = lentCount_; i-- > 0;) {
    if (lent_[i].type == type) return lent_[i].value;
  }
  return nullptr;
}

boost::asio::awaitable<void> RequestContext::Run(const HandlersChain& chain,
                                                 std::string_view fullPath) {
  // Only the address is kept, so the chain must stay alive and unchanged until Run completes.
  chain_ = &chain;
  fullPath_ = fullPath;
  index_ = -1;
  co_await Next();
}

// A handler that does not call Next is still followed by the next one, because the loop advances
// by itself. Calling Next lets a handler do work after the rest: with three handlers, the first
// one's call runs indexes 1 and 2 and leaves 3, so the outer loop then ends without repeating any.
boost::asio::awaitable<void> RequestContext::Next() {
  ++index_;
  while (chain_ != nullptr && index_ < static_cast<int>(chain_->size())) {
    co_await (*chain_)[static_cast<std::size_t>(index_)](*this);
    ++index_;
  }
}

void RequestContext::Abort() {
  // Stops later handlers only; the current one keeps running until it returns.
  index_ = kAbortIndex;
}

bool RequestContext::IsAborted() const {
  // The loop in Next still increments the index after an aborting handler returns, so equality
  // alone would miss that state.
  return index_ >= kAbortIndex;
}

void RequestContext::AbortWithStatus(int code) {
  response_.SetStatus(code);
  response_.WriteHeaderNow();
  Abort();
}

// Returns whether the caller should write a body. A Content-Type set earlier by a handler is kept,
// and a status that forbids a body has its headers committed here, since no write will follow.
bool RequestContext::startBody(int code, std::string_view contentType) {
  response_.SetStatus(code);
  if (!response_.Header().Has("Content-Type")) response_.Header().Set("Content-Type", contentType);
  if (!StatusAllowsBody(code)) {
    response_.WriteHeaderNow();
    return false;
  }
  return true;
}

void RequestContext::Data(int code, std::string_view contentType, std::string_view bytes) {
  if (startBody(code, contentType)) response_.Write(bytes);
}

void RequestContext::JSON(int code, std::string_view encodedJson) {
  Data(code, kJsonContentType, encodedJson);
}

void RequestContext::JSONError(int code, std::string_view message) {
  std::string body = "{\"error\":";
  json::AppendQuoted(body, message);
  body.push_back('}');
  JSON(code, body);
}

std::string_view RequestContext::ClientIP() const {
  if (!clientIP_) clientIP_ = ClientIPFrom(request_.headers, request_.remoteIP);
  return *clientIP_;
}

std::string_view RequestContext::LimitingAddress() const {
  if (!limitingAddress_) {
    // Stands in when no proxies are configured; being static, it is built once and outlives each
    // request.
    static const TrustedProxies kNobody;
    const TrustedProxies& proxies = trustedProxies_ != nullptr ? *trustedProxies_ : kNobody;
    limitingAddress_ = proxies.LimitingAddress(request_.headers, request_.remoteIP);
  }
  return *limitingAddress_;
}

base::CallContext RequestContext::Context() {
  // The cancellation source and the watch on the peer start with the first call, so a request that
  // never asks for a context sets up neither.
  if (!cancel_) {
    cancel_.emplace();
    if (peerWatch_ != nullptr) peerWatch_->Watch(*cancel_);
  }
  // The unit is attached on each call and not stored in the source, so one set after the first
  // call still takes effect.
  if (unit_) return cancel_->Context().WithUnit(unit_);
  return cancel_->Context();
}

}  // namespace quorrel::web
