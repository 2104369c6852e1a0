// The real service against clients that would hoard connections or choose their own address:
// a body that trickles is cut, one address is held to its share of connections while others
// are served, and the login limits key on the peer unless TRUSTED_PROXIES vouch for a header.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http/api_server.hpp"

namespace quorrel {
namespace {

using test_support::ApiServer;
using test_support::HttpClient;
using test_support::HttpResponse;

// A connection from a chosen loopback address that sends a request a piece at a time.
class Trickle {
 public:
  Trickle(int port, const std::string& head) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && Send(head);
  }
  ~Trickle() { ::close(fd_); }
  bool Connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Whether the server has answered or closed (without waiting).
  bool Answered() {
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 || errno == ECONNRESET;
  }
  std::string ReadAll() {
    std::string got;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;)
      got.append(chunk, static_cast<std::size_t>(n));
    return got;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string statusLineOf(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

std::string loginHead(std::size_t length) {
  return "POST /api/v1/auth/login HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
         "Content-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// A body may take 2 s plus 10 ms per byte received (100 bytes a second), and pause up to 2 s.
TEST(SlowBodies, ABodyBelowTheRateIsCutWhileOneAboveItIsServed) {
  ApiServer::Options options;
  options.environment = {{"HTTP_BODY_TIMEOUT_SECONDS", "2"}, {"HTTP_BODY_MIN_RATE", "100"}};
  ApiServer server(options);
  const std::string body =
      R"({"username":"nobody-here","password":")" + std::string(900, 'x') + R"("})";

  // A byte every 300 ms: no pause reaches the limit, yet the rate is 3 bytes a second.
  Trickle slow(server.Port(), loginHead(body.size()));
  ASSERT_TRUE(slow.Connected());
  // 100 bytes every 300 ms, 333 a second: the whole body takes about 3 s, beyond the 2 s.
  auto steady = std::async(std::launch::async, [&server, &body] {
    Trickle client(server.Port(), loginHead(body.size()));
    for (std::size_t at = 0; at < body.size(); at += 100) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (client.Answered() || !client.Send(std::string_view(body).substr(at, 100))) break;
    }
    return client.ReadAll();
  });
  bool cut = false;
  for (std::size_t at = 0; at < 60 && !cut; ++at) {  // 18 s at most
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cut = slow.Answered() || !slow.Send(std::string_view(body).substr(at, 1));
  }
  ASSERT_TRUE(cut);
  const std::string answer = slow.ReadAll();
  EXPECT_EQ(statusLineOf(answer), "HTTP/1.1 408 Request Timeout");
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\n\r\n408 Request Timeout"), std::string::npos) << answer;

  const std::string served = steady.get();
  EXPECT_EQ(statusLineOf(served), "HTTP/1.1 401 Unauthorized") << served;
  auto health = server.Client().Request("GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

// A new connection from `source`, answered by GET /health: its status, or 0 without one.
int healthFrom(std::vector<std::unique_ptr<HttpClient>>& open, int port,
               const std::string& source) {
  open.push_back(std::make_unique<HttpClient>(port));
  open.back()->SetSourceAddress(source);
  const std::optional<HttpResponse> r = open.back()->Request("GET", "/health");
  return r ? r->status : 0;
}

TEST(ConnectionShare, OneAddressIsHeldToItsShareWhileOthersAreServed) {
  ApiServer::Options options;
  options.environment = {{"HTTP_MAX_CONNECTIONS_PER_ADDRESS", "3"},
                         {"TRUSTED_PROXIES", "127.0.0.2"}};
  ApiServer server(options);
  const int port = server.Port();
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < 3; ++i) {
    // The start-up probe came from 127.0.0.1 too, and holds its place until the server has
    // read its end: a refused connection is tried again.
    int status = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      status = healthFrom(held, port, "127.0.0.1");
      if (status != 503) break;
      held.pop_back();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(status, 200) << i;
  }
  std::vector<std::unique_ptr<HttpClient>> refused;
  for (int i = 0; i < 3; ++i) {
    refused.push_back(std::make_unique<HttpClient>(port));
    const auto r = refused.back()->Request("GET", "/health");
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 503) << i;
    EXPECT_EQ(r->body, "503 Service Unavailable");
    EXPECT_EQ(r->Header("Connection"), "close");
  }

  // Another client, and a trusted proxy beyond any share, are served meanwhile, as are the
  // connections already open.
  std::vector<std::unique_ptr<HttpClient>> others;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(healthFrom(others, port, "127.0.0.3"), 200) << i;
  EXPECT_EQ(healthFrom(others, port, "127.0.0.3"), 503);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(healthFrom(others, port, "127.0.0.2"), 200) << i;
  for (auto& client : held) {
    const auto r = client->Request("GET", "/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }

  // A place given back is taken again.
  held.front()->Close();
  int status = 0;
  for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
    HttpClient again(port);
    const auto r = again.Request("GET", "/health");
    status = r ? r->status : 0;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 200);
}

// Failed logins from one address: 3 allowed; 127.0.0.2 stands in for a trusted proxy.
class ClientAddressLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ApiServer::Options options;
    options.environment = {{"LOGIN_FAILURES_PER_ADDRESS", "3"},
                           {"LOGIN_FAILURES_PER_NAME", "0"},
                           {"TRUSTED_PROXIES", "127.0.0.2, 10.0.0.0/8"}};
    server_ = new ApiServer(options);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The statuses of failed logins from `source`, one per X-Forwarded-For value.
  static std::vector<int> failedLogins(const std::string& source,
                                       const std::vector<std::string>& forwarded) {
    HttpClient client(server_->Port(), std::chrono::seconds(60));
    client.SetSourceAddress(source);
    std::vector<int> statuses;
    for (const std::string& value : forwarded) {
      std::vector<std::pair<std::string, std::string>> headers = {
          {"Content-Type", "application/json"}};
      if (!value.empty()) headers.emplace_back("X-Forwarded-For", value);
      headers.emplace_back("X-Real-IP", value.empty() ? "192.0.2.1" : "192.0.2.2");
      const auto r = client.Request("POST", "/api/v1/auth/login", headers,
                                    R"({"username":"no-such-user","password":"wrong-one"})");
      statuses.push_back(r ? r->status : 0);
      if (r && r->status == 429) {
        EXPECT_FALSE(r->Header("Retry-After").empty());
      }
    }
    return statuses;
  }

  static ApiServer* server_;
};

ApiServer* ClientAddressLimits::server_ = nullptr;

TEST_F(ClientAddressLimits, HeadersFromAnUntrustedPeerChangeNothing) {
  EXPECT_EQ(failedLogins("127.0.0.1",
                         {"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4", ""}),
            (std::vector<int>{401, 401, 401, 429, 429}));
  // Another peer has its own allowance.
  EXPECT_EQ(failedLogins("127.0.0.3", {"198.51.100.1"}), (std::vector<int>{401}));
}

TEST_F(ClientAddressLimits, ATrustedProxysEntryIsTheClient) {
  // Each client behind the proxy has its own allowance.
  EXPECT_EQ(failedLogins("127.0.0.2", {"203.0.113.1", "203.0.113.2", "203.0.113.3", "203.0.113.4",
                                       "203.0.113.5"}),
            (std::vector<int>{401, 401, 401, 401, 401}));
  // What a client wrote before the proxy's entry is not believed; trusted hops are passed.
  EXPECT_EQ(failedLogins("127.0.0.2",
                         {"198.51.100.1, 203.0.113.50", "198.51.100.2, 203.0.113.50",
                          "198.51.100.3, 203.0.113.50, 10.1.1.1", "198.51.100.4, 203.0.113.50"}),
            (std::vector<int>{401, 401, 401, 429}));
  // A value that is not an address leaves the proxy itself as the client.
  EXPECT_EQ(failedLogins("127.0.0.2", {"unknown", "_gateway", "203.0.113.60:80", "unknown"}),
            (std::vector<int>{401, 401, 401, 429}));
}

TEST_F(ClientAddressLimits, TheLoggedClientAddressIsAsBefore) {
  HttpClient client(server_->Port());
  client.SetSourceAddress("127.0.0.2");
  ASSERT_TRUE(
      client.Request("GET", "/health?logged", {{"X-Forwarded-For", "198.51.100.7, 203.0.113.70"}}));
  const auto entries = server_->WaitForLines("/health?logged", 2);
  ASSERT_EQ(entries.size(), 2u);
  bool entrySeen = false, accessSeen = false;
  for (const std::string& line : entries) {
    entrySeen |= line.find(R"("client_ip":"198.51.100.7")") != std::string::npos;
    accessSeen |= line.find(" 198.51.100.7 |") != std::string::npos;
  }
  EXPECT_TRUE(entrySeen && accessSeen) << entries[0] << "\n" << entries[1];
  // The start-up warning names the setting.
  EXPECT_NE(server_->Stdout().find("TRUSTED_PROXIES"), std::string::npos);
}

TEST(TrustedProxiesSetting, AMalformedEntryStopsTheStart) {
  ApiServer::Options options;
  options.environment = {{"TRUSTED_PROXIES", "127.0.0.2, 10.0.0.0/33"}};
  options.waitUntilListening = false;
  ApiServer server(options);
  const auto result = server.WaitForExit();
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(
      server.Stderr().find("TRUSTED_PROXIES: \"10.0.0.0/33\" is not an address or a CIDR range"),
      std::string::npos)
      << server.Stderr();
}

}  // namespace
}  // namespace quorrel
