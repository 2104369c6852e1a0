/*
 * Runs an HTTP server on loopback and checks the raw text it answers. In the fixture tests Serve
 * runs on a thread of its own, while the test thread passes request bytes to exchange and searches
 * the reply. Since exchange reads until the connection closes, every text sent must give the
 * server cause to close: a Connection: close header or a malformed request. The last test calls
 * Listen alone and never serves.
 */
#include "platform/httpmux/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace quorrel::httpmux {
namespace {

// Sends raw bytes to 127.0.0.1:port and reads until the server closes the connection.
std::string exchange(unsigned short port, const std::string& bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and so do not compile
  // in a function that returns a string.
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, n);
  close(fd);
  return out;
}

class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The handler echoes the parsed parts into the body, so "GET /echo?a=1" with token t1 comes
    // back as "GET /echo ?a=1 t1".
    mux_.Handle("/echo", [](const Request& r) {
      return PlainText(
          201, r.method + " " + r.path + " ?" + r.query + " " + std::string(r.Header("x-token")));
    });
    // Port 0 lets the system pick a free port, which the tests then read from Port().
    auto server = Server::Listen("127.0.0.1:0");
    ASSERT_TRUE(server.ok()) << server.error().Message();
    server_ = std::move(*server);
    // The thread uses server_ and mux_ through this, so both must be ready before it starts and
    // outlive it.
    thread_ = std::thread([this] { server_->Serve(mux_); });
  }
  void TearDown() override {
    // Stop comes first, since join waits until Serve has returned.
    server_->Stop();
    thread_.join();
  }
  ServeMux mux_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

TEST_F(ServerTest, ServesKeepAliveRequestsInOrder) {
  // Both requests go out in one write. The first leaves the connection open, as HTTP/1.1 does by
  // default; the second closes it and so ends the read loop.
  const std::string answer = exchange(server_->Port(),
                                      "GET /echo?a=1 HTTP/1.1\r\nHost: x\r\nX-Token: t1\r\n\r\n"
                                      "BREW http://x/echo HTTP/1.1\r\nHost: x\r\n"
                                      "Connection: close\r\n\r\n");
  const std::size_t first = answer.find("HTTP/1.1 201");
  const std::size_t second = answer.find("HTTP/1.1 201", first + 1);
  ASSERT_NE(first, std::string::npos) << answer;
  ASSERT_NE(second, std::string::npos) << answer;
  EXPECT_NE(answer.find("GET /echo ?a=1 t1"), std::string::npos) << answer;
  EXPECT_NE(answer.find("BREW /echo ? "), std::string::npos) << answer;
}

TEST_F(ServerTest, HeadGetsTheLengthButNoBody) {
  const std::string answer =
      exchange(server_->Port(), "HEAD /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 404")) << answer;
  EXPECT_NE(answer.find("Content-Length: 19\r\n"), std::string::npos) << answer;
  // Ending in the blank line proves that no body byte follows the headers.
  EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << answer;
}

TEST_F(ServerTest, MalformedRequestsAnswer400AndClose) {
  for (const char* bytes : {"GARBAGE\r\n\r\n", "GET /echo HTTP/1.1\r\nBad Header\r\n\r\n",
                            "GET /echo HTTP/1.1\r\nContent-Length: zz\r\n\r\n"}) {
    // These requests don't ask for a close, so exchange returning at all shows that the server
    // closed the connection.
    EXPECT_TRUE(exchange(server_->Port(), bytes).starts_with("HTTP/1.1 400")) << bytes;
  }
}

TEST(ServerListen, RefusesBadAddressesAndTakenPorts) {
  for (const char* address : {"", "9090", ":", ":http", ":65536", ":-1", "nohost:80", ":80x"}) {
    EXPECT_FALSE(Server::Listen(address).ok()) << address;
  }
  // first stays in scope so that its port is still held when the second Listen asks for it.
  auto first = Server::Listen(":0");
  ASSERT_TRUE(first.ok());
  const auto taken = Server::Listen(":" + std::to_string((*first)->Port()));
  ASSERT_FALSE(taken.ok());
  EXPECT_NE(taken.error().Message().find("listen tcp"), std::string::npos);
}

}  // namespace
}  // namespace quorrel::httpmux
