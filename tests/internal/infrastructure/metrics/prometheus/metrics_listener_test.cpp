/*
 * Checks the HTTP side of the metrics listener over a real loopback connection. The fixture starts
 * a server whose scrape function merely echoes the request method, so the tests can tell whether a
 * request was routed to it or answered by the listener itself. The requests cover the metrics
 * path, the debug variables and unknown paths, with ordinary and made-up methods. A last table
 * checks the function that reduces a request target to the path used for routing.
 */
#include "internal/infrastructure/metrics/prometheus/metrics_listener.hpp"

#include <gtest/gtest.h>

#include "platform/json/decoder.hpp"
#include "tests/support/http/http_client.hpp"
#include "tests/support/http/test_server.hpp"

namespace quorrel::metrics {
namespace {

using test_support::HttpClient;

// The metrics listener on a free loopback port, with a scrape that says what it was asked.
class MetricsListener : public testing::Test {
 protected:
  void SetUp() override {
    // Stands in for the real exposition and captures nothing, so it can be copied into the handler
    // without any lifetime concern.
    auto scrape = [](const web::Request& request, web::Response& response) {
      response.Header().Set("Content-Type", "text/plain");
      response.Write("scraped by " + request.method);
    };
    server_ = std::make_unique<web::testing::ServingServer>(MetricsListenerOptions(),
                                                            MetricsListenerHandler(scrape));
    port_ = server_->Port();
  }

  // Serves until the fixture is destroyed, so each test gets a server and a port of its own.
  std::unique_ptr<web::testing::ServingServer> server_;
  int port_ = 0;
};

TEST_F(MetricsListener, ScrapesAtExactlyMetricsAndAnswers404Elsewhere) {
  HttpClient client(port_);
  // The method plays no part in routing to the scrape function, so even the unknown BREW gets
  // through.
  for (const char* method : {"GET", "POST", "DELETE", "BREW"}) {
    for (const char* target : {"/metrics", "/metrics?x=1", "http://host:9090/metrics", "metrics"}) {
      auto r = client.Request(method, target);
      ASSERT_TRUE(r) << method << " " << target;
      EXPECT_EQ(r->status, 200) << method << " " << target;
      EXPECT_EQ(r->body, std::string("scraped by ") + method);
    }
  }
  // The path is compared byte by byte and percent escapes are not decoded: "/%6detrics" is not
  // /metrics, and the malformed "/%zz" gets a plain 404.
  for (const char* target :
       {"/", "/metrics/", "/Metrics", "/metricsx", "/%6detrics", "/%zz", "*", "/health"}) {
    auto r = client.Request("GET", target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 404) << target;
    EXPECT_EQ(r->body, "404 page not found\n") << target;
    EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(r->HasHeader("Date"));
  }
}

TEST_F(MetricsListener, DebugVarsForGetAndHeadOnly) {
  HttpClient client(port_);
  auto r = client.Request("GET", "/debug/vars?x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(r->body.starts_with("{\"cmdline\":[\"")) << r->body;
  // Ties the test to the name of its executable, which appears at the end of a command line
  // argument. Renaming the test binary breaks this check.
  EXPECT_NE(r->body.find("metrics_service_test\""), std::string::npos) << r->body;
  EXPECT_NE(r->body.find("],\"memstats\":{\"arena\":"), std::string::npos) << r->body;
  EXPECT_TRUE(r->body.ends_with("}}\n")) << r->body;
  // The checks above look at the raw text; decoding proves that the whole body is valid JSON.
  auto decoded = json::Decode(r->body);
  ASSERT_TRUE(decoded.ok()) << decoded.error().Message() << "\n" << r->body;
  const json::Value* cmdline = decoded->Find("cmdline");
  ASSERT_NE(cmdline, nullptr);
  ASSERT_TRUE(cmdline->IsArray());
  ASSERT_FALSE(cmdline->AsArray().empty());
  for (const json::Value& arg : cmdline->AsArray())
    EXPECT_TRUE(arg.IsString());
  const json::Value* memstats = decoded->Find("memstats");
  ASSERT_NE(memstats, nullptr);
  // One of the fields of glibc's mallinfo, the bytes in use.
  const json::Value* inUse = memstats->Find("uordblks");
  ASSERT_NE(inUse, nullptr);
  EXPECT_TRUE(inUse->IsNumber());

  ASSERT_TRUE(client.SendRaw("HEAD /debug/vars HTTP/1.1\r\nHost: x\r\n\r\n"));
  // An answer to HEAD announces a Content-Length but carries no body, so a client that waited for
  // those bytes would hang.
  auto head = client.ReadResponse(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Type"), "application/json; charset=utf-8");
  // Only a lower bound, since the memory figures change from one request to the next.
  EXPECT_GT(std::stoul(head->Header("Content-Length")), 100u);

  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "BREW"}) {
    auto refused = client.Request(method, "/debug/vars");
    ASSERT_TRUE(refused) << method;
    EXPECT_EQ(refused->status, 405) << method;
    EXPECT_EQ(refused->Header("Allow"), "GET, HEAD");
    EXPECT_EQ(refused->body, "Method Not Allowed\n");
  }
}

TEST(TargetPath, OriginAndAbsoluteForms) {
  struct Case {
    const char* target;
    const char* path;
  };
  const Case cases[] = {
      {"/metrics", "/metrics"},
      {"/metrics?name[]=up&x", "/metrics"},
      {"/a?b?c", "/a"},
      {"/%6D", "/%6D"},
      {"http://host:9090/metrics?x=1", "/metrics"},
      {"https://host", "/"},
      {"http://host?x", "/"},
      {"*", "/*"},
      {"", "/"},
      {"?only", "/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TargetPath(c.target), c.path) << c.target;
}

}  // namespace
}  // namespace quorrel::metrics
