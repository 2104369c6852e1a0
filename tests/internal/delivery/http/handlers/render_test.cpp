#include "internal/delivery/http/handlers/render.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/timeutil/zoned_time.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::handlers {
namespace {

// One context serving request after request, as a connection does: each body is exactly its
// own value's text, whatever the previous one was.
TEST(RenderJSONTest, ReusedContextGivesEachRequestItsOwnBody) {
  web::RequestContext ctx;
  RenderJSON(ctx, 200, std::vector<std::string>(50, std::string(40, 'e')));
  EXPECT_EQ(ctx.Writer().Body().size(), 50 * 42 + 49 + 2);
  ctx.Reset();

  RenderJSON(ctx, 201, std::vector<std::int64_t>{1, -2});
  EXPECT_EQ(ctx.StatusCode(), 201);
  EXPECT_EQ(ctx.Writer().Body(), "[1,-2]");
  EXPECT_EQ(ctx.Writer().Header().Get("Content-Type"), "application/json; charset=utf-8");
  ctx.Reset();

  // A value without a JSON form: the status, no body, the chain ended.
  const auto tooLate = timeutil::ZonedTime::FromCivil({10000, 1, 1, 0, 0, 0, 0});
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
  EXPECT_TRUE(ctx.Writer().Written());
}

}  // namespace
}  // namespace quorrel::handlers
