/*
 * Sends one GET over a fresh loopback connection and returns the unparsed bytes, status line and
 * headers included. The waiting variant repeats this and takes the first non-empty answer as the
 * sign that the server is up.
 */
#include "tests/support/prometheus/http_get.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace quorrel::test_support {

std::string HttpGet(int port, const std::string& target) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // Connection: close has the server end the stream after its answer, which is what stops the
    // read loop below; Content-Length is never looked at.
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, n);
    }
  }
  close(fd);
  return out;
}

std::string HttpGetWhenListening(int port, const std::string& target) {
  // 6000 tries with 10 ms pauses make about 60 s, plus the time the requests take.
  for (int attempt = 0; attempt < 6000; ++attempt) {
    std::string answer = HttpGet(port, target);
    if (!answer.empty()) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace quorrel::test_support
