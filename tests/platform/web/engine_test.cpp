/*
 * Runs the engine end to end: a test registers middleware and routes on a server, sends real
 * requests over loopback, and compares the answers and the order in which handlers ran. Two tests
 * need no server and look only at registration and its diagnostic lines. Handlers run on another
 * thread than the test, so what they share goes through a mutex, an atomic or a promise. Such
 * state is declared before the server that refers to it, so that it outlives the server.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/web/recovery.hpp"
#include "platform/web/run_mode.hpp"
#include "tests/support/http/http_client.hpp"
#include "tests/support/http/test_server.hpp"

namespace quorrel::web {
namespace {

using boost::asio::awaitable;
using test_support::HttpClient;
using testing::TestServer;

// Middleware and handlers that leave a trace of what ran, in order.
struct Trace {
  std::mutex mutex;
  std::vector<std::string> steps;
  void Add(std::string s) {
    std::lock_guard<std::mutex> lock(mutex);
    steps.push_back(std::move(s));
  }
  // Empties the record as it returns it, so that the next request starts with a clean trace.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(steps, {});
  }
};

// Records a step before and after the rest of the chain, the second with the status at that
// moment. If something further in throws, the exception passes through the await and the second
// step is missing, which the recovery test relies on.
RequestHandler around(Trace& trace, std::string name) {
  // The captures live in the lambda object and not in the coroutine's frame, so the stored handler
  // must outlive each run of it.
  return [&trace, name](RequestContext& ctx) -> awaitable<void> {
    trace.Add(name + ">");
    co_await ctx.Next();
    trace.Add("<" + name + ":" + std::to_string(ctx.StatusCode()));
  };
}

// Never calls Next: the chain moves on by itself once this handler returns.
RequestHandler before(Trace& trace, std::string name) {
  return [&trace, name](RequestContext&) -> awaitable<void> {
    trace.Add(name);
    co_return;
  };
}

RequestHandler text(std::string body, int code = 200) {
  return [body, code](RequestContext& ctx) -> awaitable<void> {
    ctx.Data(code, "text/plain; charset=utf-8", body);
    co_return;
  };
}

TEST(Engine, ChainRunsInOrderAndNextReturns) {
  Trace trace;
  TestServer server([&](Engine& e) {
    e.Use(around(trace, "outer"));
    e.Use(before(trace, "plain"));
    auto group = e.Group("/g", {around(trace, "group")});
    group.GET("/x", {before(trace, "route"), text("done", 201)});
  });
  HttpClient client(server.Port());
  auto r = client.Request("GET", "/g/x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "done");
  // Global middleware comes first, then the group's, then the route's own handlers. The way back
  // shows only the two that awaited Next, innermost first, and both see the status set by the last
  // handler.
  EXPECT_THAT(trace.Take(), ::testing::ElementsAre("outer>", "plain", "group>", "route",
                                                   "<group:201", "<outer:201"));
}

TEST(Engine, AbortStopsLaterHandlersButNotEarlierOnes) {
  Trace trace;
  TestServer server([&](Engine& e) {
    e.Use(around(trace, "outer"));
    // Abort keeps the handlers after this one from starting. The outer middleware is already
    // waiting in Next, so it still resumes and records the 401.
    e.GET("/guarded", {[](RequestContext& ctx) -> awaitable<void> {
                         ctx.JSONError(401, "Invalid token");
                         ctx.Abort();
                         co_return;
                       },
                       before(trace, "handler")});
    e.GET("/stop", {[](RequestContext& ctx) -> awaitable<void> {
                      // Sets the status and aborts in one call; with no body written, the answer
                      // has a length of zero.
                      ctx.AbortWithStatus(403);
                      co_return;
                    },
                    before(trace, "handler")});
  });
  HttpClient client(server.Port());
  auto r = client.Request("GET", "/guarded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->body, R"({"error":"Invalid token"})");
  EXPECT_EQ(r->Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_THAT(trace.Take(), ::testing::ElementsAre("outer>", "<outer:401"));

  r = client.Request("GET", "/stop");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(r->Header("Content-Length"), "0");
  EXPECT_THAT(trace.Take(), ::testing::ElementsAre("outer>", "<outer:403"));
}

TEST(Engine, StatusIsRecordedUntilTheFirstBodyByte) {
  TestServer server([&](Engine& e) {
    e.GET("/replaced", {[](RequestContext& ctx) -> awaitable<void> {
            ctx.Status(201);
            // Until something is written, the last status set wins, so 202 replaces 201. The write
            // below then fixes it.
            ctx.Status(202);
            ctx.Writer().Write("x");
            ctx.Status(500);  // too late
            co_return;
          }});
    e.GET("/nothing", {[](RequestContext&) -> awaitable<void> { co_return; }});
    e.GET("/nocontent", {[](RequestContext& ctx) -> awaitable<void> {
            // A 204 answer may not carry a body, so both the body and its length are dropped,
            // while the content type set along with them is still sent.
            ctx.JSON(204, R"({"ignored":true})");
            co_return;
          }});
  });
  HttpClient client(server.Port());
  auto r = client.Request("GET", "/replaced");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 202);
  EXPECT_EQ(r->body, "x");

  r = client.Request("GET", "/nothing");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->Header("Content-Length"), "0");

  r = client.Request("GET", "/nocontent");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_FALSE(r->HasHeader("Content-Length"));
  EXPECT_EQ(r->Header("Content-Type"), "application/json; charset=utf-8");
  // The connection is still usable: nothing of the unsent body leaked into the stream.
  r = client.Request("GET", "/nothing");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Engine, ContextExposesParamsQueryAndRoute) {
  TestServer server([&](Engine& e) {
    e.GET("/items/:id/*rest", {[](RequestContext& ctx) -> awaitable<void> {
            std::string out;
            out += std::string(ctx.Param("id")) + "|" + std::string(ctx.Param("rest")) + "|" +
                   std::string(ctx.Param("missing")) + "|" + std::string(ctx.Query("q")) + "|" +
                   std::string(ctx.Query("none")) + "|" + std::string(ctx.FullPath()) + "|" +
                   std::string(ctx.ClientIP());
            ctx.Data(200, "text/plain", out);
            co_return;
          }});
  });
  HttpClient client(server.Port());
  auto r = client.Request("GET", "/items/a%20b/x/y?q=1+2&q=second");
  ASSERT_TRUE(r);
  // Reading the parts in order: the id is percent-decoded, the wildcard keeps its leading slash,
  // an unknown parameter is empty, the first of two q values wins with its plus turned into a
  // space, an absent query is empty, and the route is the pattern as registered.
  EXPECT_EQ(r->body, "a b|/x/y||1 2||/items/:id/*rest|127.0.0.1");
}

// Values lent by a middleware to the rest of its chain: found by type, only while the lender's
// frame runs, never by a handler of a chain the lender did not run in, nor by the connection's
// next request.
struct LentNumber {
  int value = 0;
};
// A second type, so that lookups can show that lending one kind of value neither hides nor stands
// in for the other.
struct LentName {
  std::string text;
};

awaitable<void> lendNumber(RequestContext& ctx) {
  LentNumber number{7};
  // Declared after the number it refers to, so it is destroyed first and the context never points
  // to a dead value. Awaiting Next below keeps both alive while the rest of the chain runs.
  const Lend<LentNumber> lent(ctx, number);
  co_await ctx.Next();
}

awaitable<void> lendTwice(RequestContext& ctx) {
  LentNumber outer{1};
  const Lend<LentNumber> first(ctx, outer);
  {
    // The inner lend hides the outer one until this block ends. The two writes therefore give "2"
    // and then "1", and showLent adds "|1|none", which makes the "21|1|none" expected for /nested.
    LentNumber inner{2};
    const Lend<LentNumber> second(ctx, inner);
    ctx.Writer().Write(std::to_string(ctx.Lent<LentNumber>()->value));
  }
  ctx.Writer().Write(std::to_string(ctx.Lent<LentNumber>()->value));
  co_await ctx.Next();
}

// Returns without running the rest of the chain itself: what it lent ends with its frame.
awaitable<void> lendAndReturn(RequestContext& ctx) {
  LentNumber number{9};
  const Lend<LentNumber> lent(ctx, number);
  co_return;
}

awaitable<void> lendTooMany(RequestContext& ctx) {
  LentNumber numbers[5];
  // One of these lends must fail, since five are more than the context holds. The exception leaves
  // through this frame, which destroys the lends already made before the numbers they refer to.
  std::vector<std::unique_ptr<Lend<LentNumber>>> lends;
  for (LentNumber& n : numbers)
    lends.push_back(std::make_unique<Lend<LentNumber>>(ctx, n));
  co_await ctx.Next();
}

// Writes what the chain can see at this point, with "none" for a type that nobody has lent.
awaitable<void> showLent(RequestContext& ctx) {
  const LentNumber* number = ctx.Lent<LentNumber>();
  const LentName* name = ctx.Lent<LentName>();
  ctx.Writer().Write("|" + (number ? std::to_string(number->value) : std::string("none")) + "|" +
                     (name ? name->text : std::string("none")));
  co_return;
}

TEST(Engine, LentStateIsTypedAndEndsWithItsLender) {
  TestServer server([&](Engine& e) {
    // Registered first, so its code after Next runs when every other frame is gone. A lend that
    // survived would add "|leaked" to the body and fail the comparison.
    e.Use([](RequestContext& ctx) -> awaitable<void> {
      co_await ctx.Next();
      // Back in the outermost frame: nothing lent by the chain is left.
      if (ctx.Lent<LentNumber>() != nullptr) ctx.Writer().Write("|leaked");
    });
    e.GET("/one", {lendNumber, showLent});
    e.GET("/nested", {lendTwice, showLent});
    e.GET("/returned", {lendAndReturn, showLent});
    e.GET("/none", {showLent});
    e.GET("/named", {[](RequestContext& ctx) -> awaitable<void> {
                       LentName name{"ann"};
                       const Lend<LentName> lent(ctx, name);
                       co_await ctx.Next();
                     },
                     lendNumber, showLent});
    e.GET("/toomany", {RecoveryMiddleware(), lendTooMany, showLent});
  });
  struct Case {
    const char* path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/one", 200, "|7|none"},
      {"/nested", 200, "21|1|none"},
      {"/returned", 200, "|none|none"},
      {"/none", 200, "|none|none"},
      {"/named", 200, "|7|ann"},
      // A chain lending more than the context holds fails loudly; the lends made end anyway.
      {"/toomany", 500, ""},
      // One connection, so /none after /one shows that a request never sees the last one's.
      {"/one", 200, "|7|none"},
      {"/none", 200, "|none|none"},
  };
  HttpClient client(server.Port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = client.Request("GET", c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
}

TEST(Engine, TrailingSlashRedirectsRunNoMiddleware) {
  Trace trace;
  TestServer server([&](Engine& e) {
    e.Use(before(trace, "global"));
    e.GET("/items", {text("list")});
    e.POST("/items", {text("made")});
    e.GET("/dir/", {text("dir")});
    e.Handle("CONNECT", "/tunnel", {text("t")});
    // The fallback answers 200, so a redirect that did not happen would show up as a wrong status.
    e.NoRoute({text("fallback", 200)});
  });
  struct Case {
    const char* method;
    const char* target;
    // The forwarded prefix is cleaned before it goes into Location: in the first such row ".."
    // removes "/base", the space is dropped and the double slash collapses, which leaves
    // "/prefix/x". In the second, the angle brackets are dropped.
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* location;
  } cases[] = {
      {"GET", "/items/", {}, 301, "/items"},
      {"POST", "/items/", {}, 307, "/items"},
      {"GET", "/items/?page=2&x=%20", {}, 301, "/items?page=2&x=%20"},
      {"GET", "/dir", {}, 301, "/dir/"},
      {"GET", "/items/", {{"X-Forwarded-Prefix", "/base/../pre fix//x/"}}, 301, "/prefix/x/items"},
      {"GET", "/items/", {{"X-Forwarded-Prefix", "/a<script>"}}, 301, "/ascript/items"},
      {"CONNECT", "/tunnel/", {}, 200, nullptr},  // CONNECT is never redirected
  };
  HttpClient client(server.Port());
  for (const Case& c : cases) {
    auto r = client.Request(c.method, c.target, c.headers);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target;
    // The CONNECT row has no location and reaches the fallback through the global middleware,
    // which leaves a step in the trace. It has to stay last, or the next redirect row would find
    // that step.
    if (c.location) {
      EXPECT_EQ(r->Header("Location"), c.location) << c.target;
      EXPECT_TRUE(trace.Take().empty()) << c.target;
    }
  }
  auto r = client.Request("GET", "/items/");
  ASSERT_TRUE(r);
  // A redirected GET carries a short HTML link to the new place, while the POST below gets an
  // empty body.
  EXPECT_EQ(r->body, "<a href=\"/items\">Moved Permanently</a>.\n\n");
  r = client.Request("POST", "/items/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "");
}

TEST(Engine, UnmatchedRequestsRunTheFallbackWithStatus404Preset) {
  Trace trace;
  TestServer server([&](Engine& e) {
    e.Use(around(trace, "global"));
    e.GET("/health", {text("ok")});
    e.NoRoute({[](RequestContext& ctx) -> awaitable<void> {
      // Sends back the status it finds, so the 404 in the answer shows that it was set before the
      // fallback ran. The route is empty because no pattern matched.
      ctx.Data(ctx.StatusCode(), "text/plain", "route=[" + std::string(ctx.FullPath()) + "]");
      co_return;
    }});
  });
  HttpClient client(server.Port());
  for (const char* method : {"GET", "PATCH", "POST", "HEAD"}) {
    // GET needs an unknown path, since /health would answer it. The other methods use /health to
    // show that a known path with an unregistered method is also a 404, and that a GET route does
    // not serve HEAD.
    const char* target = std::string_view(method) == "GET" ? "/nothing" : "/health";
    auto r = client.Request(method, target);
    ASSERT_TRUE(r) << method;
    EXPECT_EQ(r->status, 404) << method;
    if (std::string_view(method) != "HEAD") {
      EXPECT_EQ(r->body, "route=[]");
    }
    EXPECT_THAT(trace.Take(), ::testing::ElementsAre("global>", "<global:404")) << method;
  }
  // The root path is never redirected.
  auto r = client.Request("GET", "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

// The diagnostic lines go to the output set for them, one call per line, and only in debug mode;
// the lines for standard error never do.
TEST(Engine, DiagnosticLinesGoToTheirOutput) {
  std::vector<std::string> lines;
  // The callback refers to a local vector, so it must be taken out again before this test returns.
  SetDebugOutput([&lines](std::string_view line) { lines.emplace_back(line); });
  auto noop = [](RequestContext&) -> awaitable<void> { co_return; };
  SetRunMode(RunMode::Debug);
  {
    Engine engine;
    engine.GET("/items", {noop}, "items");
    DebugPrintError("not here");
    // The mode is checked at each call, so the same engine falls silent from here on.
    SetRunMode(RunMode::Release);
    engine.GET("/quiet", {noop}, "quiet");
    DebugPrint("nor here");
  }
  // Output and mode outlast the engine, so both are put back before the first ASSERT, which could
  // leave the test early.
  SetDebugOutput(nullptr);
  SetRunMode(RunMode::Test);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[web-debug] GET    /items                    --> items (1 handlers)\n");
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("[web-debug] ", 0), 0u) << line;
    // The first newline is also the last character, so each call delivers exactly one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    // One search covers both messages that must not arrive, "not here" and "nor here".
    EXPECT_EQ(line.find("here"), std::string::npos) << line;
    EXPECT_EQ(line.find("quiet"), std::string::npos) << line;
  }
}

TEST(Engine, ChainsLongerThan62AreRefused) {
  SetRunMode(RunMode::Test);
  auto noop = [](RequestContext&) -> awaitable<void> { co_return; };
  Engine engine;
  for (int i = 0; i < 30; ++i)
    engine.Use(noop);
  // The engine's 30 handlers count toward each chain: 30 + 30 + 2 reaches the limit of 62, and one
  // more is refused at registration, before any request. The route outside the group gets to 63 as
  // 30 + 33.
  auto group = engine.Group("/g", HandlersChain(30, noop));
  group.GET("/ok", HandlersChain(2, noop));  // 62
  try {
    group.GET("/long", HandlersChain(3, noop));  // 63
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "too many handlers");
  }
  EXPECT_THROW(engine.GET("/ok2", HandlersChain(33, noop)), std::logic_error);
  EXPECT_THROW(group.GET("/ok", {noop}), std::logic_error);  // registered twice
}

TEST(Engine, RecoveryAnswers500AndSkipsUnfinishedMiddleware) {
  Trace trace;
  TestServer server([&](Engine& e) {
    e.Use(around(trace, "outer"));
    // Sits between the two tracing middlewares. The exception cuts "inner" off before its second
    // step, while "outer" sees a normal return and records the 500.
    e.Use(RecoveryMiddleware());
    e.Use(around(trace, "inner"));
    e.GET("/panic", {[](RequestContext& ctx) -> awaitable<void> {
            ctx.Writer().Header().Set("X-Partial", "1");
            throw std::runtime_error("boom");
            // Never reached, but it makes the lambda a coroutine, so that the exception is thrown
            // when the chain awaits it and not when it is called.
            co_return;
          }});
    e.GET("/written", {[](RequestContext& ctx) -> awaitable<void> {
            // An answer has already been written when the exception comes, so recovery leaves its
            // status and body as they are.
            ctx.Data(202, "text/plain", "partial");
            throw std::runtime_error("late");
            co_return;
          }});
    e.GET("/broken", {[](RequestContext&) -> awaitable<void> {
            throw std::system_error(std::make_error_code(std::errc::broken_pipe), "write");
            co_return;
          }});
  });
  HttpClient client(server.Port());
  auto r = client.Request("GET", "/panic");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "");
  EXPECT_THAT(trace.Take(), ::testing::ElementsAre("outer>", "inner>", "<outer:500"));

  r = client.Request("GET", "/written");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 202);
  EXPECT_EQ(r->body, "partial");
  trace.Take();

  // A broken connection gets no answer at all.
  HttpClient raw(server.Port());
  // Sent on a client of its own, because this connection ends without an answer and could not
  // serve another request.
  ASSERT_TRUE(raw.SendRaw("GET /broken HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_FALSE(raw.ReadResponse());
  // Recovery returns normally here too, but sets no status, so the outer middleware still sees the
  // default of 200.
  EXPECT_THAT(trace.Take(), ::testing::ElementsAre("outer>", "inner>", "<outer:200"));
}

// The client leaves during a slow request, on a fresh connection or after earlier requests on
// the same one that also watched for it leaving (each ended by the next request's bytes, so
// the watch is armed again in a different state of the socket).
TEST(Engine, CallContextIsCancelledWhenTheClientLeaves) {
  for (const int earlier : {0, 1, 3}) {
    SCOPED_TRACE(earlier);
    // Made anew in each round, together with the server, because a promise can be fulfilled only
    // once.
    std::promise<bool> cancelled;
    std::promise<void> started;
    TestServer server([&](Engine& e) {
      e.GET("/watched", {[](RequestContext& ctx) -> awaitable<void> {
              ctx.JSON(200, ctx.Context().Cancelled() ? "cancelled" : "{}");
              co_return;
            }});
      e.GET("/slow", {[&](RequestContext& ctx) -> awaitable<void> {
              base::CallContext call = ctx.Context();
              // Tells the test that the handler is running, so that the client does not leave
              // before there is a call to cancel.
              started.set_value();
              boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
              // Bounded so that a broken watch fails the test instead of hanging it.
              for (int i = 0; i < 1000 && !call.Cancelled(); ++i) {
                // Waiting on the timer gives the thread back between checks, so that the server
                // can notice the closed connection. The loop runs for about ten seconds at most.
                timer.expires_after(std::chrono::milliseconds(10));
                co_await timer.async_wait(boost::asio::use_awaitable);
              }
              cancelled.set_value(call.Cancelled());
            }});
    });
    {
      HttpClient client(server.Port());
      for (int i = 0; i < earlier; ++i) {
        auto r = client.Request("GET", "/watched");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "{}");
      }
      ASSERT_TRUE(client.SendRaw("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
      started.get_future().wait();
    }  // the client closes its connection here
    // Blocks until the handler has reported, which also keeps the server alive until then.
    EXPECT_TRUE(cancelled.get_future().get());
  }
}

// A client that ends its side after requests that watched for it leaving is answered with the
// end of the connection: the watch left behind by the last request must not keep the next
// read from seeing the end of the stream (the connection would stay open until its idle
// timeout, holding a descriptor and a share of the client's address).
TEST(Engine, ConnectionEndsWhenTheClientEndsItAfterWatchedRequests) {
  TestServer server([&](Engine& e) {
    e.GET("/watched", {[](RequestContext& ctx) -> awaitable<void> {
            ctx.JSON(200, ctx.Context().Cancelled() ? "\"cancelled\"" : "{}");
            co_return;
          }});
    e.GET("/unwatched", {[](RequestContext& ctx) -> awaitable<void> {
            ctx.JSON(200, "{}");
            co_return;
          }});
  });
  struct Case {
    const char* target;
    int requests;
  };
  // The unwatched row is the comparison: the connection must end in the same way whether or not a
  // handler asked for the call's context.
  for (const Case& c : {Case{"/watched", 1}, Case{"/watched", 3}, Case{"/unwatched", 1}}) {
    SCOPED_TRACE(std::string(c.target) + " x" + std::to_string(c.requests));
    // A plain socket is used because the test ends only the sending direction and then goes on
    // reading.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    // Bounded so that a connection left open fails the test instead of hanging it.
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string request = std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string received;
    char chunk[4096];
    for (int i = 0; i < c.requests; ++i) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end
      // the whole test process.
      ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(request.size()));
      // Each answer is whole before the next request goes: its body "{}" ends it.
      const std::size_t wanted = static_cast<std::size_t>(i + 1);
      while (true) {
        std::size_t answers = 0;
        // Counts the blank lines that are followed at once by "{}", one for each complete answer.
        // An answer saying "cancelled" never matches, so it ends in the receive timeout and fails
        // below.
        for (std::size_t at = received.find("\r\n\r\n{}"); at != std::string::npos;
             at = received.find("\r\n\r\n{}", at + 1)) {
          ++answers;
        }
        if (answers >= wanted) break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        ASSERT_GT(n, 0) << received;
        received.append(chunk, static_cast<std::size_t>(n));
      }
    }
    // Ends the stream toward the server, while its closing can still be read here.
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // Zero means that the server closed its side; -1 would be the receive timeout, with the
    // connection still open.
    EXPECT_EQ(n, 0) << "the server kept the connection open";
    ::close(fd);
  }
}

TEST(Engine, HandlersThatFinishAreNotCancelled) {
  // Starts as true, so the first check fails unless the handler really ran and found its call not
  // cancelled.
  std::atomic<bool> wasCancelled{true};
  TestServer server([&](Engine& e) {
    e.GET("/quick", {[&](RequestContext& ctx) -> awaitable<void> {
            wasCancelled = ctx.Context().Cancelled();
            ctx.JSON(200, "{}");
            co_return;
          }});
  });
  HttpClient client(server.Port());
  // The requests share one connection, so the later ones also show that a finished request's watch
  // does not cancel its successor.
  for (int i = 0; i < 3; ++i) {
    auto r = client.Request("GET", "/quick");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(wasCancelled);
  }
}

}  // namespace
}  // namespace quorrel::web
