// The real service against clients that frame requests ambiguously, withhold bytes, never read
// or open too many connections: each is refused or closed while other clients are served.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http/api_server.hpp"

namespace quorrel {
namespace {

using test_support::ApiServer;
using test_support::HttpClient;

// A request for /health hidden where a body would be, if the framing were misread.
const std::string kHidden = "GET /health?smuggled HTTP/1.1\r\nHost: h\r\n\r\n";

std::string withBody(const std::string& head, const std::string& body) {
  return "POST /api/v1/auth/login HTTP/1.1\r\nHost: h\r\n" + head + "\r\n" + body;
}

// A raw connection whose reads wait at most ten seconds, for watching how the server ends it.
class RawConnection {
 public:
  explicit RawConnection(int port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (receiveBuffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  bool Connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Whether the server reset the connection, looked at without reading anything.
  bool WaitForReset() {
    for (int i = 0; i < 300; ++i) {
      tcp_info info{};
      socklen_t length = sizeof info;
      if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
          info.tcpi_state == TCP_CLOSE)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Everything the server sends until it closes; nullopt if it keeps the connection open.
  std::optional<std::string> ReadUntilClosed() {
    std::string got;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return got;
      if (n < 0) return std::nullopt;
      got.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string statusLineOf(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

class HostileClients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ApiServer({}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static ApiServer* server_;
};

ApiServer* HostileClients::server_ = nullptr;

TEST_F(HostileClients, AmbiguousFramingIsRefusedAndNothingBehindItIsServed) {
  const std::string length = "Content-Length: " + std::to_string(kHidden.size()) + "\r\n";
  const std::string chunk = "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"identity only", withBody("Transfer-Encoding: identity\r\n", kHidden), 400},
      {"gzip only", withBody("Transfer-Encoding: gzip\r\n", kHidden), 400},
      {"a name that only contains chunked", withBody("Transfer-Encoding: xchunked\r\n", kHidden),
       400},
      {"chunked not last", withBody("Transfer-Encoding: chunked, identity\r\n", kHidden), 400},
      {"chunked twice", withBody("Transfer-Encoding: chunked, chunked\r\n", chunk + kHidden), 400},
      {"a coding then Content-Length",
       withBody("Transfer-Encoding: identity\r\n" + length, kHidden), 400},
      {"Content-Length then a coding",
       withBody(length + "Transfer-Encoding: identity\r\n", kHidden), 400},
      {"chunked then Content-Length", withBody("Transfer-Encoding: chunked\r\n" + length, chunk),
       400},
      {"Content-Length then chunked", withBody(length + "Transfer-Encoding: chunked\r\n", chunk),
       400},
      {"an unknown coding before chunked",
       withBody("Transfer-Encoding: gzip, chunked\r\n", chunk + kHidden), 501},
      {"the same over two lines",
       withBody("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunk + kHidden), 501},
      {"a folded Transfer-Encoding",
       withBody("Transfer-Encoding:\r\n chunked\r\n", chunk + kHidden), 400},
      {"a folded value", withBody("X-Note: one\r\n\ttwo\r\n" + length, kHidden), 400},
      {"two Host lines", "GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + kHidden, 400},
      {"a Host other than the target's",
       "GET http://a.example/health HTTP/1.1\r\nHost: b.example\r\n\r\n" + kHidden, 400},
      {"a target over 8 KiB",
       "GET /health?" + std::string(8200, 'q') + " HTTP/1.1\r\nHost: h\r\n\r\n" + kHidden, 414},
      {"a target beyond the header limit",
       "GET /health?" + std::string(70000, 'q') + " HTTP/1.1\r\nHost: h\r\n\r\n", 414},
  };
  for (const Case& c : cases) {
    HttpClient client(server_->Port());
    ASSERT_TRUE(client.SendRaw(c.request)) << c.name;
    auto r = client.ReadResponse();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->Header("Connection"), "close") << c.name;
    EXPECT_EQ(r->body, std::to_string(c.status) + " " + r->reason) << c.name;
    // The connection ends without a second answer.
    EXPECT_FALSE(client.ReadResponse()) << c.name;
  }
  EXPECT_EQ(server_->Stdout().find("/health?smuggled"), std::string::npos) << server_->Stdout();
}

TEST_F(HostileClients, PlainFramingsAreStillServed) {
  struct Case {
    const char* name;
    std::string request;
    bool closes;
  } cases[] = {
      {"chunked in any case",
       "GET /health HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", false},
      {"an absolute target with its own Host",
       "GET http://a.example:8080/health HTTP/1.1\r\nHost: A.example:8080\r\n\r\n", false},
      {"a target of 8 KiB",
       "GET /health?" + std::string(8192 - 8, 'q') + " HTTP/1.1\r\nHost: h\r\n\r\n", false},
      // A transfer coding in HTTP/1.0 is served, but the connection is not trusted further.
      {"chunked in HTTP/1.0",
       "GET /health HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n",
       true},
  };
  for (const Case& c : cases) {
    HttpClient client(server_->Port());
    ASSERT_TRUE(client.SendRaw(c.request)) << c.name;
    auto r = client.ReadResponse();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 200) << c.name;
    EXPECT_EQ(r->body, R"({"status":"ok"})") << c.name;
    if (c.closes) {
      EXPECT_FALSE(client.ReadResponse()) << c.name;
    } else {
      auto again = client.Request("GET", "/health");
      ASSERT_TRUE(again) << c.name;
      EXPECT_EQ(again->status, 200) << c.name;
    }
  }
}

// A service with short limits on slow clients; its front-end page is 1 MiB.
class SlowClients : public ::testing::Test {
 protected:
  static constexpr std::size_t kPageBytes = 1u << 20;
  static void SetUpTestSuite() {
    ApiServer::Options options;
    options.environment = {{"HTTP_HEADER_TIMEOUT_SECONDS", "1"},
                           {"HTTP_BODY_TIMEOUT_SECONDS", "1"},
                           {"HTTP_WRITE_TIMEOUT_SECONDS", "1"},
                           {"HTTP_IDLE_TIMEOUT_SECONDS", "3"},
                           {"BCRYPT_THREADS", "1"}};
    options.files = {{"frontend/build/index.html", std::string(kPageBytes, 'p')}};
    server_ = new ApiServer(options);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static ApiServer* server_;
};

ApiServer* SlowClients::server_ = nullptr;

TEST_F(SlowClients, EachLimitClosesItsOwnConnectionWhileOthersAreServed) {
  const int port = server_->Port();
  RawConnection silent(port);
  RawConnection header(port);
  RawConnection body(port);
  ASSERT_TRUE(silent.Connected() && header.Connected() && body.Connected());
  ASSERT_TRUE(header.Send("GET /health HTTP/1.1\r\nHost: h\r\nX-Half: "));
  ASSERT_TRUE(body.Send(
      "POST /api/v1/auth/login HTTP/1.1\r\nHost: h\r\nContent-Length: 40\r\n\r\n{\"user"));
  HttpClient busy(port);
  struct Case {
    const char* name;
    RawConnection& connection;
    std::string statusLine;  // empty: closed without a word
  } cases[] = {
      {"nothing sent", silent, ""},
      {"a header cut short", header, "HTTP/1.1 408 Request Timeout"},
      {"a body cut short", body, "HTTP/1.1 408 Request Timeout"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = c.connection.ReadUntilClosed();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(statusLineOf(*got), c.statusLine) << c.name;
    if (!c.statusLine.empty()) {
      EXPECT_NE(got->find("\r\nConnection: close\r\n"), std::string::npos) << c.name;
      EXPECT_NE(got->find("\r\n\r\n408 Request Timeout"), std::string::npos) << c.name;
    }
    // A client that keeps sending is served all along, on the same connection.
    auto r = busy.Request("GET", "/health");
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 200) << c.name;
  }
}

TEST_F(SlowClients, AnIdleConnectionIsClosedSilentlyAfterItsLastAnswer) {
  RawConnection idle(server_->Port());
  ASSERT_TRUE(idle.Send("GET /health HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::optional<std::string> got = idle.ReadUntilClosed();
  ASSERT_TRUE(got);
  EXPECT_EQ(statusLineOf(*got), "HTTP/1.1 200 OK");
  // The answer, then the end: nothing after its body.
  EXPECT_EQ(got->substr(got->size() - 15), R"({"status":"ok"})");
}

TEST_F(SlowClients, AHandlersOwnTimeIsNotCut) {
  // One hashing thread for three registrations: the last waits for the other two, well beyond
  // every limit but the idle one, which does not apply while a request is handled.
  std::vector<std::future<int>> statuses;
  for (int i = 0; i < 3; ++i) {
    statuses.push_back(std::async(std::launch::async, [i] {
      HttpClient client(server_->Port(), std::chrono::seconds(60));
      const std::string name = "slow" + std::to_string(i);
      auto r =
          client.Request("POST", "/api/v1/auth/register", {{"Content-Type", "application/json"}},
                         R"({"username":")" + name + R"(","email":")" + name +
                             R"(@example.com","password":"long-enough-password"})");
      return r ? r->status : 0;
    }));
  }
  for (auto& status : statuses)
    EXPECT_EQ(status.get(), 201);
}

TEST_F(SlowClients, AClientThatNeverReadsHoldsOneResponseUntilItIsReset) {
  RawConnection reader(server_->Port(), 16 * 1024);
  std::string requests;
  for (int i = 0; i < 20; ++i)
    requests += "GET /?never=" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_TRUE(reader.Send(requests));
  ASSERT_TRUE(reader.WaitForReset());
  // Only the first request was handled, and no more than its answer reached the client.
  EXPECT_FALSE(server_->WaitForLines("/?never=0").empty());
  EXPECT_EQ(server_->Stdout().find("/?never=1"), std::string::npos);
  std::optional<std::string> got = reader.ReadUntilClosed();
  ASSERT_TRUE(got);
  EXPECT_LE(got->size(), kPageBytes + 1024);
  // Others are served meanwhile.
  HttpClient other(server_->Port());
  auto r = other.Request("GET", "/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// The server holds back the second request until the first answer is taken; a client that
// starts reading a little later must then get the rest.
TEST_F(SlowClients, AClientThatReadsGetsEveryLargeAnswerItPipelined) {
  RawConnection reader(server_->Port(), 16 * 1024);
  ASSERT_TRUE(
      reader.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n"
                  "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::optional<std::string> got = reader.ReadUntilClosed();
  ASSERT_TRUE(got);
  std::size_t answers = 0;
  for (std::size_t at = got->find("HTTP/1.1 200 OK"); at != std::string::npos;
       at = got->find("HTTP/1.1 200 OK", at + 1))
    ++answers;
  EXPECT_EQ(answers, 3u);
  EXPECT_GT(got->size(), 3 * kPageBytes);
}

// Three connections at most: the fourth is refused at once, while the open ones and the
// metrics port go on answering, and a slot freed is taken again.
TEST(ConnectionCap, TheNextConnectionIsRefusedAndTheOpenOnesAreServed) {
  ApiServer::Options options;
  options.environment = {{"HTTP_MAX_CONNECTIONS", "3"}};
  ApiServer server(options);
  std::vector<std::unique_ptr<HttpClient>> open;
  for (int i = 0; i < 3; ++i) {
    // The start-up probe's connection holds a slot until the server has read its end, which a
    // busy machine may not have done yet: a refused one is tried again on a new connection.
    std::optional<test_support::HttpResponse> r;
    for (int attempt = 0; attempt < 100; ++attempt) {
      open.push_back(std::make_unique<HttpClient>(server.Port()));
      r = open.back()->Request("GET", "/health");
      if (!r || r->status != 503) break;
      open.pop_back();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(r) << i;
    ASSERT_EQ(r->status, 200) << i;
  }
  RawConnection refused(server.Port());
  ASSERT_TRUE(refused.Connected());
  std::optional<std::string> got = refused.ReadUntilClosed();
  ASSERT_TRUE(got);
  EXPECT_EQ(statusLineOf(*got), "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(got->find("\r\nConnection: close\r\n"), std::string::npos);

  for (auto& client : open) {
    auto r = client->Request("GET", "/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  HttpClient metrics(server.MetricsPort());
  auto scraped = metrics.Request("GET", "/metrics");
  ASSERT_TRUE(scraped);
  EXPECT_EQ(scraped->status, 200);

  auto warnings = server.WaitForLines("Too many open connections");
  ASSERT_EQ(warnings.size(), 1u) << server.Stdout();
  EXPECT_NE(warnings[0].find(R"("level":"warning")"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find(R"("max_connections":3)"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find(R"("refused":1)"), std::string::npos) << warnings[0];

  // Once a connection ends, its slot is given to the next one (the server may take a moment to
  // see the end).
  open.pop_back();
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    HttpClient next(server.Port());
    auto r = next.Request("GET", "/health");
    served = r && r->status == 200;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace quorrel
