// The real service against clients that frame requests ambiguously, withhold bytes, never read
// or open too many connections: each is refused or closed while other clients are served.

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace quorrel
