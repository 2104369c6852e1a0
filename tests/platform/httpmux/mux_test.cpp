/*
 * Checks how requests are routed by exact path, what the default mux serves at /debug/vars, and
 * how request targets and response headers are handled. Requests are built in memory and passed
 * straight to Serve, so no server or socket is involved.
 */
#include "platform/httpmux/mux.hpp"

#include <gtest/gtest.h>

#include "platform/json/decoder.hpp"

namespace quorrel::httpmux {
namespace {

Request request(std::string method, std::string path) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  return r;
}

// Matching is exact: another case, a trailing slash or a longer path all miss. The method plays no
// part and reaches the handler unchanged. A new mux has no /debug/vars, unlike the default one.
TEST(ServeMux, SendsExactPathsToTheirHandlersAndAnswers404Otherwise) {
  ServeMux mux;
  mux.Handle("/metrics", [](const Request& r) { return PlainText(200, "scraped by " + r.method); });
  EXPECT_EQ(mux.Serve(request("POST", "/metrics")).body, "scraped by POST");
  for (const char* path : {"/", "/metrics/", "/Metrics", "/metricsx", "/debug/vars"}) {
    const Response r = mux.Serve(request("GET", path));
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
    EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8");
  }
}

TEST(ServeMuxDeathTest, RegisteringAPathTwiceIsFatal) {
  ServeMux mux;
  mux.Handle("/x", [](const Request&) { return Response{}; });
  // The statement runs in a child process, so this mux is not changed here. The second argument is
  // a pattern that the child's error output must match, which means the message has to name the
  // path.
  EXPECT_DEATH(mux.Handle("/x", [](const Request&) { return Response{}; }), "/x");
}

TEST(DefaultServeMux, ServesDebugVarsForGetAndHeadOnly) {
  // Serve gives the full body for HEAD too, so both methods pass through the same checks.
  for (const char* method : {"GET", "HEAD"}) {
    const Response r = DefaultServeMux().Serve(request(method, "/debug/vars"));
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(r.body.starts_with("{\"cmdline\":[\"")) << r.body;
    // One argument must end in this name, so the test depends on how its own binary is called.
    EXPECT_NE(r.body.find("httpmux_test\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("],\"memstats\":{\"arena\":"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"uordblks\":"), std::string::npos) << r.body;
    EXPECT_TRUE(r.body.ends_with("}}\n")) << r.body;

    // The text checks above fix the order of the members and the closing newline. Decoding then
    // proves that the whole body is valid JSON with the right types.
    auto decoded = json::Decode(r.body);
    ASSERT_TRUE(decoded.ok()) << decoded.error().Message() << "\n" << r.body;
    ASSERT_TRUE(decoded->IsObject());
    const json::Value* cmdline = decoded->Find("cmdline");
    ASSERT_NE(cmdline, nullptr);
    ASSERT_TRUE(cmdline->IsArray());
    ASSERT_FALSE(cmdline->AsArray().empty());
    for (const json::Value& arg : cmdline->AsArray())
      EXPECT_TRUE(arg.IsString());
    const json::Value* memstats = decoded->Find("memstats");
    ASSERT_NE(memstats, nullptr);
    ASSERT_TRUE(memstats->IsObject());
    const json::Value* inUse = memstats->Find("uordblks");
    ASSERT_NE(inUse, nullptr);
    EXPECT_TRUE(inUse->IsNumber());
  }
  // A method that HTTP does not define gets the same 405 as the known ones, with the allowed
  // methods listed.
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "BREW"}) {
    const Response r = DefaultServeMux().Serve(request(method, "/debug/vars"));
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.Header("Allow"), "GET, HEAD");
  }
  EXPECT_EQ(DefaultServeMux().Serve(request("GET", "/metrics")).status, 404);
}

TEST(SplitTarget, OriginAndAbsoluteForms) {
  struct Case {
    const char* target;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"/metrics", "/metrics", ""},
      {"/metrics?name[]=up&x", "/metrics", "name[]=up&x"},
      {"/a?b?c", "/a", "b?c"},
      {"http://host:9090/metrics?x=1", "/metrics", "x=1"},
      {"https://host", "/", ""},
      {"http://host?x", "/", "x"},
      {"*", "/*", ""},
      {"", "/", ""},
      {"?only", "/", "only"},
  };
  for (const Case& c : cases) {
    Request r;
    SplitTarget(c.target, r);
    EXPECT_EQ(r.path, c.path) << c.target;
    EXPECT_EQ(r.query, c.query) << c.target;
  }
}

TEST(Response, SetHeaderReplacesWhateverTheCase) {
  Response r;
  r.SetHeader("X-A", "1");
  r.SetHeader("x-a", "2");
  // Header names compare without regard to case, so the second call must overwrite the entry, not
  // add another.
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.Header("X-A"), "2");
}

}  // namespace
}  // namespace quorrel::httpmux
