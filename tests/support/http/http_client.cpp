/*
 * Requests go out over one blocking loopback socket, and responses are cut out of a byte buffer
 * that outlives a single read. Request builds the text, sends it through SendRaw and parses the
 * answer with ReadResponse, which calls fill whenever the buffer runs short. Bytes beyond one
 * response stay buffered for the next, so responses must be read in the order of their requests.
 * Close drops the socket and the buffer together, and the next send reconnects. The free functions
 * keep no state and open a new connection for each call or attempt.
 */
#include "tests/support/http/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace quorrel::test_support {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto la = static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
    auto lb = static_cast<char>(std::tolower(static_cast<unsigned char>(b[i])));
    if (la != lb) return false;
  }
  return true;
}

int connectTo(int port, std::chrono::milliseconds timeout, const std::string& source = {}) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Binding with port 0 fixes only the source address; the kernel still picks the source port.
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  // 1500 ms becomes 1 s and 500000 us. A timeout of 0 would make the socket wait without limit.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Without this, a small write could be held back until earlier bytes are acknowledged, which
  // would distort tests that send a request in pieces.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return value;
  }
  return {};
}

bool HttpResponse::HasHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (equalsIgnoreCase(header.first, name)) return true;
  }
  return false;
}

std::vector<std::string> HttpResponse::HeaderValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) values.push_back(value);
  }
  return values;
}

HttpClient::HttpClient(int port, std::chrono::milliseconds timeout)
    : port_(port), timeout_(timeout) {}

HttpClient::~HttpClient() {
  Close();
}

// Clearing the buffer matters as much as closing: leftover bytes would otherwise be parsed as the
// start of a response on the next connection. Calling this again is harmless.
void HttpClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

// The source address is read only here, so a change to it has no effect while a connection is
// open.
bool HttpClient::ensureConnected() {
  if (fd_ >= 0) return true;
  fd_ = connectTo(port_, timeout_, source_);
  return fd_ >= 0;
}

bool HttpClient::SendRaw(std::string_view bytes) {
  if (!ensureConnected()) return false;
  while (!bytes.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // The connection is left open on failure, so a caller can still read an answer the server sent
    // before it stopped reading.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool HttpClient::fill() {
  if (fd_ < 0) return false;
  char chunk[16384];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Reads and discards whatever is still arriving until the stream ends, so call it after the wanted
// responses were read. A reset counts as closed; a timeout does not. Bytes already in buffer_ are
// not looked at.
bool HttpClient::ServerClosed() {
  while (true) {
    if (fd_ < 0) return true;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

std::optional<HttpResponse> HttpClient::ReadResponse(bool head) {
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) {
      Close();
      return std::nullopt;
    }
  }
  HttpResponse response;
  // These views point into buffer_, so the header block may be erased only after everything needed
  // from it was copied.
  std::string_view block(buffer_.data(), end);
  std::size_t lineEnd = block.find("\r\n");
  std::string_view statusLine = block.substr(0, lineEnd);
  // "HTTP/1.1 200 OK"
  if (statusLine.size() < 12) return std::nullopt;
  // In "HTTP/1.1 200 OK" the code is the three characters from index 9 and the reason starts at
  // index 13. A line that ends after the code gives an empty reason.
  response.status = std::atoi(std::string(statusLine.substr(9, 3)).c_str());
  response.reason = std::string(statusLine.size() > 13 ? statusLine.substr(13) : "");
  std::string_view rest = lineEnd == std::string_view::npos ? "" : block.substr(lineEnd + 2);
  while (!rest.empty()) {
    std::size_t next = rest.find("\r\n");
    std::string_view line = rest.substr(0, next);
    std::size_t colon = line.find(':');
    // A line without a colon is skipped rather than failing the response.
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
      response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 2);
  }
  buffer_.erase(0, end + 4);
  // These responses end at the blank line whatever their headers say; a HEAD answer may carry a
  // Content-Length, and waiting for that many bytes would run into the timeout.
  const bool noBody = head || response.status == 204 || response.status == 304 ||
                      (response.status >= 100 && response.status < 200);
  if (!noBody) {
    if (response.HasHeader("Content-Length")) {
      std::size_t length = std::strtoull(response.Header("Content-Length").c_str(), nullptr, 10);
      // Part of the body often arrives with the headers, so only what is missing is read. With a
      // length of 5 and 8 bytes buffered, 3 remain for the next response.
      while (buffer_.size() < length) {
        if (!fill()) {
          Close();
          return std::nullopt;
        }
      }
      response.body = buffer_.substr(0, length);
      buffer_.erase(0, length);
    } else {
      // Without a length the body runs until reading stops, by end of stream, error or timeout.
      // Transfer-Encoding is not interpreted, so a chunked body keeps its chunk framing.
      while (fill()) {
      }
      response.body = std::move(buffer_);
      Close();
    }
  }
  if (equalsIgnoreCase(response.Header("Connection"), "close")) Close();
  return response;
}

std::optional<HttpResponse> HttpClient::Request(
    std::string_view method, std::string_view target,
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
  std::string raw = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool hasHost = false;
  for (const auto& [name, value] : headers) {
    if (equalsIgnoreCase(name, "Host")) hasHost = true;
    raw += name + ": " + value + "\r\n";
  }
  if (!hasHost) raw += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  if (!body.empty()) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "\r\n";
  raw.append(body);
  // A kept-alive connection the server closed meanwhile fails the first try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!SendRaw(raw)) {
      Close();
      continue;
    }
    // A failed read closes the connection, so the second try starts on a new one. The server may
    // thus see the same request twice.
    auto response = ReadResponse(method == "HEAD");
    if (response) return response;
  }
  return std::nullopt;
}

std::optional<std::string> Exchange(int port, std::string_view bytes, bool endWriting,
                                    std::chrono::milliseconds timeout) {
  const int fd = connectTo(port, timeout);
  if (fd < 0) return std::nullopt;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A failed send does not end the exchange: the server may have answered before it stopped
    // reading, and that answer is still collected below.
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (endWriting) ::shutdown(fd, SHUT_WR);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

std::string HttpGet(int port, const std::string& target) {
  return Exchange(port,
                  "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
      .value_or("");
}

std::string HttpGetWhenListening(int port, const std::string& target) {
  // With refused connections, 6000 tries 10 ms apart take about a minute. An accepted connection
  // that yields no bytes is also retried, after its own read timeout.
  for (int attempt = 0; attempt < 6000; ++attempt) {
    std::string answer = HttpGet(port, target);
    if (!answer.empty()) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The deadline is checked only between tries, so the wait can overrun by one try and its pause;
  // a timeout of 0 returns false without trying.
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = connectTo(port, std::chrono::milliseconds(1000));
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace quorrel::test_support
