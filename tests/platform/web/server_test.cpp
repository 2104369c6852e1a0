/*
 * Exercises the server over real connections, from parsing and limits to keep-alive, large writes
 * and refused connections. Tests usually start a TestServer with routes registered by a callback,
 * then talk to it through an HttpClient. Request builds a normal exchange, while SendRaw with
 * ReadResponse gives control over the exact bytes, as malformed or pipelined input requires.
 * Whether a connection survives is part of what is checked, so clients are reused or replaced on
 * purpose.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tests/support/http/http_client.hpp"
#include "tests/support/http/test_server.hpp"

namespace quorrel::web {
namespace {

using boost::asio::awaitable;
using test_support::HttpClient;
using testing::TestServer;

// Echoes what the server parsed, so that tests see the request as handlers see it.
void echoRoutes(Engine& e) {
  // The co_return makes this lambda a coroutine, as its awaitable return type requires, although
  // it waits for nothing. A missing User-Agent leaves the text after "ua=" empty, which later
  // expectations rely on.
  RequestHandler echo = [](RequestContext& ctx) -> awaitable<void> {
    std::string out = ctx.Req().method + " " + ctx.Req().path + " q=" + ctx.Req().rawQuery +
                      " body=" + ctx.Req().body + " ua=" + std::string(ctx.Header("user-agent"));
    ctx.Data(200, "text/plain", out);
    co_return;
  };
  e.GET("/echo", {echo});
  e.POST("/echo", {echo});
}

// Low limits let a 2048-byte body and an 8192-byte header go over them, while ordinary requests
// still fit.
ServerOptions smallLimits() {
  ServerOptions options = TestServer::Defaults();
  options.maxBodyBytes = 1024;
  options.maxHeaderBytes = 4096;
  return options;
}

TEST(Server, KeepAliveServesManyRequestsOnOneConnection) {
  TestServer server(echoRoutes);
  // One client serves all the rounds. Each body has to be consumed exactly, or its leftover would
  // be read as the start of the next request.
  HttpClient client(server.Port());
  for (int i = 0; i < 5; ++i) {
    auto r = client.Request("POST", "/echo?i=" + std::to_string(i), {{"User-Agent", "t"}}, "b");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "POST /echo q=i=" + std::to_string(i) + " body=b ua=t");
    // Persistence is the default in HTTP/1.1, so the server does not announce it.
    EXPECT_FALSE(r->HasHeader("Connection"));
    EXPECT_TRUE(r->HasHeader("Date"));
  }
}

TEST(Server, PipelinedRequestsAreAnsweredInOrder) {
  TestServer server(echoRoutes);
  HttpClient client(server.Port());
  // All three requests go out before any answer is read. The chunked one in the middle checks that
  // its decoder stops right after the final empty chunk, where the third request begins. Only that
  // third request asks for a close, so the server may close only after answering everything.
  ASSERT_TRUE(
      client.SendRaw("GET /echo?n=1 HTTP/1.1\r\nHost: x\r\n\r\n"
                     "POST /echo?n=2 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                     "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
                     "GET /echo?n=3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  for (const char* expected : {"GET /echo q=n=1 body= ua=", "POST /echo q=n=2 body=abc ua=",
                               "GET /echo q=n=3 body= ua="}) {
    auto r = client.ReadResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, expected);
  }
  EXPECT_TRUE(client.ServerClosed());
}

// HTTP/1.1 connections persist unless told otherwise, and HTTP/1.0 ones only on request. Every 400
// ends the connection. Two differing Content-Length values are refused because they leave the end
// of the body ambiguous.
TEST(Server, ConnectionHandling) {
  TestServer server(echoRoutes);
  struct Case {
    const char* name;
    const char* request;
    int status;
    bool closes;
  } cases[] = {
      {"HTTP/1.0 closes by default", "GET /echo HTTP/1.0\r\n\r\n", 200, true},
      {"HTTP/1.0 keep-alive stays", "GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200,
       false},
      {"Connection: close", "GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200,
       true},
      {"missing Host", "GET /echo HTTP/1.1\r\n\r\n", 400, true},
      {"garbage", "HELLO\r\n\r\n", 400, true},
      {"bad version", "GET /echo HTTP/2.0\r\nHost: x\r\n\r\n", 400, true},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"relative target", "GET echo HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"two lengths",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400,
       true},
      {"bad chunk", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       400, true},
  };
  for (const Case& c : cases) {
    // A fresh connection for each row, as many rows end with the server closing theirs.
    HttpClient client(server.Port());
    ASSERT_TRUE(client.SendRaw(c.request)) << c.name;
    auto r = client.ReadResponse();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    if (c.closes) {
      EXPECT_TRUE(client.ServerClosed()) << c.name;
    } else {
      // A second exchange on the same connection proves that it stayed open.
      auto again = client.Request("GET", "/echo");
      ASSERT_TRUE(again) << c.name;
      EXPECT_EQ(again->status, 200) << c.name;
    }
  }
}

TEST(Server, OversizedBodiesGet413AndAClose) {
  TestServer server(echoRoutes, smallLimits());
  const std::string big(2048, 'x');
  // The first row announces its size in advance; the second reveals it only in a chunk header,
  // where 800 is hexadecimal for 2048. Both are over the limit of 1024 and must get the same
  // answer.
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"declared length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2048\r\n\r\n" + big},
      {"chunked", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
                      big + "\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    HttpClient client(server.Port());
    ASSERT_TRUE(client.SendRaw(c.request)) << c.name;
    auto r = client.ReadResponse();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 413) << c.name;
    EXPECT_EQ(r->Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r->body, R"({"error":"request body too large"})");
    EXPECT_TRUE(client.ServerClosed()) << c.name;
  }
  // A body at the limit is fine.
  HttpClient client(server.Port());
  // Exactly maxBodyBytes, so the limit is inclusive.
  auto r = client.Request("POST", "/echo", {}, std::string(1024, 'y'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Server, OversizedHeadersGet431) {
  TestServer server(echoRoutes, smallLimits());
  HttpClient client(server.Port());
  ASSERT_TRUE(client.SendRaw("GET /echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(8192, 'a') +
                             "\r\n\r\n"));
  auto r = client.ReadResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 431);
  EXPECT_TRUE(client.ServerClosed());
  // Other connections are undisturbed.
  HttpClient other(server.Port());
  auto ok = other.Request("GET", "/echo");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST(Server, ExpectContinueGetsAnInterimAnswer) {
  TestServer server(echoRoutes);
  HttpClient client(server.Port());
  // The body is held back on purpose: the server has to send the interim answer on the headers
  // alone.
  ASSERT_TRUE(client.SendRaw(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  // The interim answer is read as a response of its own; the final one follows on the same
  // connection once the body is sent.
  auto interim = client.ReadResponse();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(client.SendRaw("abc"));
  auto r = client.ReadResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /echo q= body=abc ua=");
}

// Large bodies are partly handed to the kernel before the rest is written from a buffer of its
// own; whatever the reader's pace, every byte arrives once and in order.
TEST(Server, LargeBodiesArriveWholeAtAnyReadingPace) {
  std::string large(3u << 20, '\0');
  // The letter advances by 7 with each byte and by one more with each 4096-byte block, so offset 0
  // holds 'a' and offset 4096 holds 'v'. Lost, repeated or swapped blocks would therefore tend to
  // show up as a mismatch, which a constant fill would hide.
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  // The handler holds a reference to the text, which is declared before the server and so is
  // destroyed after it.
  TestServer server([&large](Engine& e) {
    e.GET("/large", {[&large](RequestContext& ctx) -> awaitable<void> {
            ctx.Data(200, "text/plain", large);
            co_return;
          }});
  });
  for (bool slow : {false, true}) {
    HttpClient client(server.Port());
    // Both requests are sent at once, so the second large answer is due while the first may still
    // be in flight. Any mixing of the two would spoil the comparison.
    ASSERT_TRUE(
        client.SendRaw("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"
                       "GET /large HTTP/1.1\r\nHost: x\r\n\r\n"));
    // A reader that starts late finds the kernel's buffers full and the server waiting.
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 2; ++i) {
      auto r = client.ReadResponse();
      ASSERT_TRUE(r) << slow << i;
      EXPECT_EQ(r->body.size(), large.size()) << slow << i;
      // Compared through a bool so that a failure does not print megabytes of text.
      EXPECT_TRUE(r->body == large) << slow << i;
    }
  }
}

// The handler supplies a body as it would for GET; the server reports its length, 12 for "twelve
// bytes", and holds the bytes back.
TEST(Server, HeadResponsesCarryTheLengthButNoBody) {
  TestServer server([](Engine& e) {
    e.HEAD("/h", {[](RequestContext& ctx) -> awaitable<void> {
             ctx.Data(200, "text/plain", "twelve bytes");
             co_return;
           }});
  });
  HttpClient client(server.Port());
  auto r = client.Request("HEAD", "/h");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("Content-Length"), "12");
  // Nothing of the body is left in the stream before the next answer.
  r = client.Request("HEAD", "/h");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Server, ASecondListenerOnTheSamePortIsRefused) {
  TestServer server(echoRoutes);
  Engine engine;
  // This server never runs: Listen itself must fail while the first one holds the port.
  Server second(TestServer::Defaults(), engine.Handler());
  auto port = second.Listen("127.0.0.1:" + std::to_string(server.Port()));
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().Message(), "listen tcp 127.0.0.1:" + std::to_string(server.Port()) +
                                        ": bind: address already in use");
}

// The port needs a colon before it, digits alone and a value of at most 65535, which rules out
// "8080", ":80x" and ":70000". A host has to be a numeric address.
TEST(Server, ListenRefusesBadAddresses) {
  Engine engine;
  for (const char* address : {"", ":", ":abc", ":80x", ":70000", "8080", ":-1", "not-an-ip:80"}) {
    Server server(TestServer::Defaults(), engine.Handler());
    EXPECT_FALSE(server.Listen(address)) << address;
  }
}

// Refusals are reported at most once a second for the whole server, whichever of its event
// loops refused them, and none is reported twice.
TEST(Server, RefusedConnectionsAreReportedOnceASecondAcrossTheLoops) {
  // Guards reports and reported, which the callback changes on the server's threads. All three are
  // captured by reference, so they are declared before the server and outlive it.
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> reports;
  std::uint64_t reported = 0;
  ServerOptions options = TestServer::Defaults();
  options.threads = 4;
  options.maxConnections = 1;
  // Each loop sweeps every 250 ms, each in its own phase.
  options.headerTimeout = std::chrono::seconds(1);
  options.onConnectionsRefused = [&](std::uint64_t refused) {
    std::lock_guard lock(mutex);
    reports.push_back(std::chrono::steady_clock::now());
    reported += refused;
  };
  TestServer server(echoRoutes, options);
  HttpClient holder(server.Port());
  // Completing a request shows that the holder already occupies the single allowed connection
  // before the probing starts. It must stay in scope until the end, or later probes would be let
  // in.
  ASSERT_TRUE(holder.Request("GET", "/echo"));

  std::uint64_t refused = 0;
  // With reports at least a second apart, 3.5 seconds leaves room for the two or more that the gap
  // check needs.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  while (std::chrono::steady_clock::now() < end) {
    auto answer = test_support::Exchange(server.Port(), "", true);
    ASSERT_TRUE(answer);
    // Counts only probes that actually received the 503, as the client's own tally to set against
    // the server's.
    if (answer->starts_with("HTTP/1.1 503")) ++refused;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The server is still running and may report again, so the lock is needed for reading too.
  // Declared last, it is released before the server is torn down.
  std::lock_guard lock(mutex);
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t i = 1; i < reports.size(); ++i) {
    const auto gap =
        std::chrono::duration_cast<std::chrono::milliseconds>(reports[i] - reports[i - 1]);
    // The clock is read just before the report is made: allow for that moment.
    EXPECT_GE(gap.count(), 990) << "report " << i << " of " << reports.size();
  }
  EXPECT_GT(refused, 0u);
  // Not an equality: the latest refusals may still be waiting for the next report. A total above
  // the client's count would mean that some were reported twice.
  EXPECT_LE(reported, refused);
}

}  // namespace
}  // namespace quorrel::web
