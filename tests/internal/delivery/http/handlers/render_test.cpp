#include "internal/delivery/http/handlers/render.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/timeutil/zoned_time.hpp"
#include "platform/web/request_context.hpp"
#include "tests/support/http/http_client.hpp"
#include "tests/support/http/test_server.hpp"

namespace quorrel::handlers {
namespace {

// One context serving request after request, as a connection does: each body is exactly its
// own value's text, whatever the previous one was.
TEST(RenderJSONTest, ReusedContextGivesEachRequestItsOwnBody) {
  web::RequestContext ctx;
  // The longest body comes first, so that any leftover of it would show in the shorter ones that
  // follow.
  RenderJSON(ctx, 200, std::vector<std::string>(50, std::string(40, 'e')));
  // Each string takes 42 bytes, 40 letters and two quotes; 49 commas and two brackets bring the
  // total to 2151.
  EXPECT_EQ(ctx.Writer().Body().size(), 50 * 42 + 49 + 2);
  ctx.Reset();

  RenderJSON(ctx, 201, std::vector<std::int64_t>{1, -2});
  EXPECT_EQ(ctx.StatusCode(), 201);
  EXPECT_EQ(ctx.Writer().Body(), "[1,-2]");
  EXPECT_EQ(ctx.Writer().Header().Get("Content-Type"), "application/json; charset=utf-8");
  ctx.Reset();

  // A value without a JSON form: the status, no body, the chain ended.
  const auto tooLate = timeutil::ZonedTime::FromCivil({10000, 1, 1, 0, 0, 0, 0});
  // The first element can be encoded and the second cannot, so the empty body also shows that no
  // half-written array stays behind.
  RenderJSON(ctx, 200, std::vector<timeutil::ZonedTime>{timeutil::ZonedTime(), tooLate});
  EXPECT_EQ(ctx.StatusCode(), 200);
  EXPECT_EQ(ctx.Writer().Body(), "");
  EXPECT_TRUE(ctx.IsAborted());
  ctx.Reset();

  RenderJSON(ctx, 200, std::string("ok"));
  EXPECT_EQ(ctx.Writer().Body(), R"("ok")");
}

TEST(RenderJSONTest, KeepsWhatWasWrittenBeforeAndSendsNoBodyWhereNoneIsAllowed) {
  web::RequestContext ctx;
  ctx.Writer().Write("prefix ");
  RenderJSON(ctx, 200, std::vector<int>{7});
  EXPECT_EQ(ctx.Writer().Body(), "prefix [7]");
  ctx.Reset();

  RenderJSON(ctx, 204, std::vector<int>{7});
  EXPECT_EQ(ctx.StatusCode(), 204);
  EXPECT_EQ(ctx.Writer().Body(), "");
  // The response must count as written even though its body is empty.
  EXPECT_TRUE(ctx.Writer().Written());
}

TEST(RenderJSONTest, OverHTTPValuesRenderAndUnencodableOnesEndTheChain) {
  std::atomic<bool> laterRan{false};
  web::testing::TestServer server([&](web::Engine& e) {
    e.GET(
        "/map", {[](web::RequestContext& ctx) -> boost::asio::awaitable<void> {
          RenderJSON(ctx, 201, std::map<std::string, std::vector<int>>{{"b", {2}}, {"a", {1, 3}}});
          co_return;
        }});
    e.GET("/nan", {[](web::RequestContext& ctx) -> boost::asio::awaitable<void> {
                     RenderJSON(ctx, 202, std::numeric_limits<double>::quiet_NaN());
                     co_return;
                   },
                   [&](web::RequestContext&) -> boost::asio::awaitable<void> {
                     laterRan = true;
                     co_return;
                   }});
  });
  test_support::HttpClient client(server.Port());
  auto r = client.Request("GET", "/map");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"a":[1,3],"b":[2]})");
  EXPECT_EQ(r->Header("Content-Type"), "application/json; charset=utf-8");
  r = client.Request("GET", "/nan");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 202);
  EXPECT_EQ(r->body, "");
  EXPECT_FALSE(laterRan);
}

}  // namespace
}  // namespace quorrel::handlers
