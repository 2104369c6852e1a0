#pragma once

// A small HTTP/1.1 client over a plain TCP socket, for end-to-end tests: it sends exactly the
// bytes a test asks for (malformed requests included) and parses what comes back.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::test_support {

struct HttpResponse {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The first value of a header (name compared without case), empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Every value of a header, in order.
  std::vector<std::string> HeaderValues(std::string_view name) const;
};

// One keep-alive connection to 127.0.0.1:port, opened on first use and reopened after the
// server closed it. Reads give up after `timeout`.
class HttpClient {
 public:
  explicit HttpClient(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a request built from its parts, with "Host" added unless `headers` has one and
  // "Content-Length" added for a non-empty body. nullopt when no response could be read.
  std::optional<HttpResponse> Request(
      std::string_view method, std::string_view target,
      const std::vector<std::pair<std::string, std::string>>& headers = {},
      std::string_view body = {});

  // Connections from now on come from `source`, an IPv4 address of this machine (127.0.0.2,
  // say: all of 127.0.0.0/8 is loopback).
  void SetSourceAddress(std::string source) { source_ = std::move(source); }

  // Sends raw bytes as they are.
  bool SendRaw(std::string_view bytes);
  // Reads one response; `head` says the request was HEAD, so no body follows.
  std::optional<HttpResponse> ReadResponse(bool head = false);
  // Whether the server has closed the connection (reads end of stream) within the timeout.
  bool ServerClosed();
  void Close();

 private:
  bool ensureConnected();
  bool fill();  // reads more into buffer_; false at end of stream or error

  int port_;
  std::chrono::milliseconds timeout_;
  std::string source_;
  int fd_ = -1;
  std::string buffer_;
};

// Sends `bytes` on a new connection to 127.0.0.1:port (then ends the sending side when
// `endWriting`) and returns everything read until the server closes or stays silent for
// `timeout`; nullopt when nothing accepts the connection. Sending stops early when the server
// refuses before reading everything.
std::optional<std::string> Exchange(int port, std::string_view bytes, bool endWriting = false,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The raw answer to "GET target HTTP/1.1" with "Connection: close"; empty when nothing answers.
std::string HttpGet(int port, const std::string& target);
// HttpGet, retried until something listens on the port (up to about a minute).
std::string HttpGetWhenListening(int port, const std::string& target);

// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace quorrel::test_support
