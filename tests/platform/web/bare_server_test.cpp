// A bare listener on the wire: what it adds to a handler's answer, and what it refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/web/server.hpp"
#include "tests/support/http/http_client.hpp"
#include "tests/support/http/test_server.hpp"

namespace quorrel::web {
namespace {

// What the server sent back before closing; empty when nothing accepted the connection.
std::string exchange(int port, const std::string& bytes, bool endWriting = false) {
  // A missing connection is recorded as a failure here, and the empty fallback lets the caller go
  // on to its own comparison. ASSERT_TRUE could not be used, since it returns without a value.
  std::optional<std::string> answer = test_support::Exchange(port, bytes, endWriting);
  EXPECT_TRUE(answer.has_value()) << "nothing accepted a connection on port " << port;
  return answer.value_or("");
}

// A bare server whose handler answers with what it was given.
class BareServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.threads = 1;
    options.bare = true;
    // Both limits are small so that the refusal cases can pass them with little data: a body of
    // 2048 bytes and a header field of 8192.
    options.maxBodyBytes = 1024;
    options.maxHeaderBytes = 4096;
    // The handler echoes what it received, with the path in brackets so that an empty one shows.
    // In bare mode the tests expect "[]" for every target, meaning that the target is handed over
    // without being split into a path.
    server_ =
        std::make_unique<testing::ServingServer>(options, [](RequestContext& ctx) -> awaitable {
          ctx.Writer().Header().Set("Content-Type", "text/plain");
          ctx.Writer().Write(ctx.Req().method + " " + ctx.Req().target + " [" + ctx.Req().path +
                             "] " + ctx.Req().body);
          co_return;
        });
    port_ = server_->Port();
  }
  using awaitable = boost::asio::awaitable<void>;

  std::unique_ptr<testing::ServingServer> server_;
  int port_ = 0;
};

// Builds the whole expected answer, with the length computed from the body. The connection
// argument is either empty or a complete field line with its own CRLF, because it goes in just
// before the blank line that ends the header.
std::string answer(std::string_view version, std::string_view body, std::string_view connection) {
  return std::string(version) +
         " 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + std::string(connection) + "\r\n" + std::string(body);
}

// The one answer expected for every refusal; its length of 15 is that of the text "400 Bad
// Request".
constexpr std::string_view kRefused =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "X-Content-Type-Options: nosniff\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
    "400 Bad Request";

TEST_F(BareServer, AddsOnlyTheLengthAndConnectionFields) {
  const std::string close = "Connection: close\r\n";
  struct Case {
    const char* name;
    std::string request;
    std::string expected;
  };
  // Some rows send several requests in one go and expect the answers back to back in the same
  // order. The last request of each row lets the connection close, by asking for it or by being
  // HTTP/1.0 without keep-alive, and that is what ends the exchange. In the HEAD row, the length
  // 11 is that of the unsent body "HEAD /h [] ".
  const Case cases[] = {
      {"target as sent, without a Host", "GET /a%zz?b=%20 HTTP/1.1\r\nConnection: close\r\n\r\n",
       answer("HTTP/1.1", "GET /a%zz?b=%20 [] ", close)},
      {"asterisk and bare word targets",
       "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\nGET metrics HTTP/1.1\r\n\r\n"
       "GET http://h/x HTTP/1.1\r\nConnection: close\r\n\r\n",
       answer("HTTP/1.1", "OPTIONS * [] ", "") + answer("HTTP/1.1", "GET metrics [] ", "") +
           answer("HTTP/1.1", "GET http://h/x [] ", close)},
      {"HTTP/1.0 answered in HTTP/1.0", "GET /a HTTP/1.0\r\n\r\n",
       answer("HTTP/1.0", "GET /a [] ", "")},
      {"HTTP/1.0 keep-alive",
       "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\n\r\n",
       answer("HTTP/1.0", "GET /a [] ", "Connection: keep-alive\r\n") +
           answer("HTTP/1.0", "GET /b [] ", "")},
      {"no interim answer to Expect",
       "POST /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\nConnection: "
       "close\r\n\r\nab",
       answer("HTTP/1.1", "POST /e [] ab", close)},
      {"chunked body",
       "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       answer("HTTP/1.1", "POST /c [] abc", close)},
      {"HEAD: the length without the body", "HEAD /h HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n" + close + "\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exchange(port_, c.request), c.expected) << c.name;
}

TEST_F(BareServer, EveryRefusalIsAPlain400) {
  struct Case {
    const char* name;
    std::string request;
    // Whether the client ends its side after sending. An unfinished header can only be told from a
    // slow one once the stream ends; the other rows must be refused while it is still open.
    bool endWriting;
  };
  const Case cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", false},
      {"malformed field", "GET /a HTTP/1.1\r\nBad Field\r\n\r\n", false},
      {"bad length", "GET /a HTTP/1.1\r\nContent-Length: zz\r\n\r\n", false},
      {"unknown version", "GET /a HTTP/1.2\r\n\r\n", false},
      {"header too large", "GET /a HTTP/1.1\r\nX-Big: " + std::string(8192, 'a') + "\r\n\r\n",
       false},
      {"body too large",
       "POST /a HTTP/1.1\r\nContent-Length: 2048\r\n\r\n" + std::string(2048, 'b'), false},
      {"cut short by the end of the stream", "GET /a HTTP/1.1\r\nHost: x\r\n", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exchange(port_, c.request, c.endWriting), kRefused) << c.name;
  // A connection closed between requests is no refusal.
  EXPECT_EQ(exchange(port_, "", true), "");
}

}  // namespace
}  // namespace quorrel::web
