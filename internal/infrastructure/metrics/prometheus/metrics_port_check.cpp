#include "internal/infrastructure/metrics/prometheus/metrics_port_check.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quorrel::metrics {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`; false on time-out or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast rounds down, so 0.9 ms left counts as a time-out. This also keeps a negative value
    // from poll, which would wait without end.
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    // An interrupted poll goes round again with the time left recomputed, so signals do not
    // lengthen the wait.
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::optional<std::string> GetLocalPort(std::uint16_t port, std::string_view path,
                                        std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  // Non-blocking, so that connect, send and recv return at once and the waiting is left to waitFor
  // and its deadline.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS || !waitFor(fd, POLLOUT, deadline)) return std::nullopt;
    // Writability only says that the connection attempt has ended; SO_ERROR says whether it
    // succeeded.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
      return std::nullopt;
  }
  // "Connection: close" asks the server to close after answering, which ends the read loop below
  // without waiting for the deadline.
  const std::string request = "GET " + std::string(path) +
                              " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                              "\r\nUser-Agent: quorrel-start-up-check\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
    // SIGPIPE.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(fd, POLLOUT, deadline)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  constexpr std::size_t kMaxBytes = 64 << 10;
  std::string answer;
  char chunk[8192];
  while (answer.size() < kMaxBytes) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      answer.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno == EAGAIN || errno == EINTR) {
      // A time-out here keeps the bytes already read; only an empty answer becomes nullopt.
      if (!waitFor(fd, POLLIN, deadline)) break;
    } else {
      break;
    }
  }
  if (answer.empty()) return std::nullopt;
  return answer;
}

std::string StatusLineOf(std::string_view answer) {
  if (!answer.starts_with("HTTP/")) return {};
  std::string line;
  // Without a line end, find gives npos and the whole answer is taken before the cut at 200.
  // Control bytes become '?', so a tab in the line shows as "?".
  for (char c : answer.substr(0, answer.find("\r\n")).substr(0, 200)) {
    const auto byte = static_cast<unsigned char>(c);
    line.push_back(byte < 0x20 || byte == 0x7f ? '?' : c);
  }
  return line;
}

bool LooksLikeOurDebugVars(std::string_view answer) {
  if (!answer.starts_with("HTTP/1.1 200 ")) return false;
  const std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  // Skips the four bytes of the blank line. The body is matched as text, not parsed, and must
  // start with "{" directly, so a chunked body, which starts with a length, does not match.
  const std::string_view body = answer.substr(end + 4);
  return body.starts_with("{") && body.find("\"cmdline\":") != std::string_view::npos &&
         body.find("\"memstats\":") != std::string_view::npos;
}

std::optional<MetricsPortWarning> CheckMetricsPort(std::uint16_t port,
                                                   const std::optional<std::string>& listenError) {
  if (listenError) {
    const std::optional<std::string> answer =
        GetLocalPort(port, "/metrics", std::chrono::seconds(1));
    if (answer) {
      // Bytes that are not HTTP also count as an answer; the status line is then empty.
      return MetricsPortWarning{
          "Another program answers on METRICS_PORT: the metrics URL shows its answers, not this "
          "service's metrics",
          StatusLineOf(*answer), *listenError};
    }
    return MetricsPortWarning{"Cannot listen on METRICS_PORT: this service serves no metrics", "",
                              *listenError};
  }
  const std::optional<std::string> answer =
      GetLocalPort(port, "/debug/vars", std::chrono::seconds(1));
  if (answer && LooksLikeOurDebugVars(*answer)) return std::nullopt;
  return MetricsPortWarning{"METRICS_PORT does not answer as this service's metrics listener",
                            answer ? StatusLineOf(*answer) : "", ""};
}

}  // namespace quorrel::metrics
