#include "platform/web/request_reader.hpp"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <functional>
#include <optional>

#include "platform/text/text.hpp"
#include "platform/web/url.hpp"

namespace quorrel::web {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// What the Transfer-Encoding fields of a request, taken together, ask for.
struct TransferCodings {
  bool present = false;
  int chunked = 0;  // how many times "chunked" appears
  bool lastIsChunked = false;
  bool other = false;  // any coding but chunked

  void Add(std::string_view value) {
    present = true;
    while (true) {
      const std::size_t comma = value.find(',');
      std::string_view item = text::TrimSpacesAndTabs(value.substr(0, comma));
      if (!item.empty()) {
        lastIsChunked = text::EqualsIgnoreCase(item, "chunked");
        if (lastIsChunked) {
          ++chunked;
        } else {
          other = true;
        }
      }
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
};

// The host of an absolute-form target ("http://host:port/path"), without user information;
// nullopt for the other forms.
std::optional<std::string_view> absoluteFormAuthority(std::string_view target) {
  if (target.empty() || target[0] == '/' || target == "*") return std::nullopt;
  const std::size_t scheme = target.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view authority = target.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority;
}

// Whether the request line buffered so far already holds a target beyond `limit`.
bool targetExceeds(std::string_view buffered, std::size_t limit) {
  const std::size_t space = buffered.find(' ');
  if (space == std::string_view::npos) return false;
  std::string_view target = buffered.substr(space + 1);
  target = target.substr(0, target.find_first_of(" \r\n"));
  return target.size() > limit;
}

// Fills a Request straight from the parser's callbacks, so that the header fields land in the
// request's reused storage instead of a container of their own, and checks the framing rules
// the parser itself leaves open.
class Parser final : public http::basic_parser<true> {
 public:
  Parser(Request& request, const RequestLimits& limits) : request_(request), limits_(limits) {
    header_limit(limits.maxHeaderBytes);
    body_limit(limits.maxBodyBytes);
    eager(true);
  }

  // The bytes being fed, so that a field value can be told to come from them or not.
  void SetInput(std::string_view bytes) { input_ = bytes; }
  int refusal = 0;
  bool closeAfter = false;
  bool startLineRead = false;

 private:
  void refuse(int status, error_code& ec) {
    refusal = status;
    ec = http::error::bad_value;
  }

  void on_request_impl(http::verb, boost::beast::string_view method,
                       boost::beast::string_view target, int version, error_code& ec) override {
    if (version != 10 && version != 11) {
      ec = http::error::bad_version;
      return;
    }
    startLineRead = true;
    if (!limits_.bare && target.size() > limits_.maxTargetBytes) return refuse(414, ec);
    request_.method.assign(method.data(), method.size());
    request_.target.assign(target.data(), target.size());
    request_.version = version;
  }
  void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}

  void on_field_impl(http::field field, boost::beast::string_view name,
                     boost::beast::string_view value, error_code& ec) override {
    std::string_view text(value.data(), value.size());
    if (limits_.bare) {
      request_.headers.Add(std::string_view(name.data(), name.size()), text);
      return;
    }
    if (folded(name, value)) return refuse(400, ec);
    switch (field) {
      case http::field::host:
        if (++hosts_ > 1) return refuse(400, ec);
        break;
      case http::field::transfer_encoding:
        codings_.Add(text);
        break;
      case http::field::content_length:
        contentLength_ = true;
        break;
      default:
        break;
    }
    request_.headers.Add(std::string_view(name.data(), name.size()), text);
  }

  // A value continued on further lines (obsolete folding) reaches us joined with spaces in
  // the parser's own storage, or, when the first line was empty, from after a line break.
  bool folded(boost::beast::string_view name, boost::beast::string_view value) const {
    const char* end = input_.data() + input_.size();
    const char* after = name.data() + name.size() + 1;  // past the colon
    std::less<const char*> before;
    if (before(value.data(), after) || before(end, value.data() + value.size())) return true;
    for (const char* p = after; p < value.data(); ++p) {
      if (*p != ' ' && *p != '\t') return true;
    }
    return false;
  }

  void on_header_impl(error_code& ec) override {
    if (limits_.bare) return;
    if (codings_.present) {
      if (contentLength_ || !codings_.lastIsChunked || codings_.chunked != 1 || !chunked())
        return refuse(400, ec);
      if (codings_.other) return refuse(501, ec);
      // An HTTP/1.0 message with a transfer coding cannot be trusted to be framed as we read
      // it: serve it, then close.
      if (request_.version == 10) closeAfter = true;
    }
    if (request_.version == 11 && hosts_ == 0) return refuse(400, ec);
    if (auto authority = absoluteFormAuthority(request_.target)) {
      if (hosts_ == 1 && !text::EqualsIgnoreCase(*authority, request_.headers.Get("Host")))
        return refuse(400, ec);
    }
    if (!ParseRequestTarget(request_.target, request_.path, request_.rawQuery))
      return refuse(400, ec);
  }

  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length) request_.body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(boost::beast::string_view data, error_code&) override {
    request_.body.append(data.data(), data.size());
    return data.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view data,
                                 error_code&) override {
    request_.body.append(data.data(), data.size());
    return data.size();
  }
  void on_finish_impl(error_code&) override {}

  Request& request_;
  const RequestLimits& limits_;
  std::string_view input_;
  int hosts_ = 0;
  bool contentLength_ = false;
  TransferCodings codings_;
};

int statusOf(const error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  return 400;
}

}  // namespace

struct RequestReader::Impl {
  Impl(Request& r, RequestLimits l) : request(r), limits(l) {}
  Request& request;
  const RequestLimits limits;
  std::optional<Parser> parser;
  int refusal = 0;
};

RequestReader::RequestReader(Request& request, RequestLimits limits)
    : impl_(std::make_unique<Impl>(request, limits)) {}

RequestReader::~RequestReader() = default;

void RequestReader::Start() {
  impl_->request.Clear();
  impl_->parser.emplace(impl_->request, impl_->limits);
  impl_->refusal = 0;
}

RequestReader::Step RequestReader::Feed(std::string_view bytes) {
  Parser& parser = *impl_->parser;
  parser.SetInput(bytes);
  error_code ec;
  Step step;
  step.used = parser.put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
  if (ec == http::error::need_more) return step;
  if (ec) {
    impl_->refusal = parser.refusal != 0 ? parser.refusal : statusOf(ec);
    if (impl_->refusal == 431 && !parser.startLineRead &&
        targetExceeds(bytes, impl_->limits.maxTargetBytes))
      impl_->refusal = 414;
    step.progress = Progress::Refused;
  } else if (parser.is_done()) {
    step.progress = Progress::Complete;
  }
  return step;
}

void RequestReader::RefuseOversizedHeader(std::string_view buffered) {
  const bool longTarget =
      !impl_->parser->startLineRead && targetExceeds(buffered, impl_->limits.maxTargetBytes);
  impl_->refusal = longTarget ? 414 : 431;
}

bool RequestReader::HeaderDone() const {
  return impl_->parser->is_header_done();
}

bool RequestReader::KeepAlive() const {
  return impl_->parser->keep_alive() && !impl_->parser->closeAfter;
}

int RequestReader::RefusalStatus() const {
  return impl_->refusal;
}

}  // namespace quorrel::web
