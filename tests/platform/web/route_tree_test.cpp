/*
 * Checks how route patterns are registered in a tree and how paths are looked up in it. Add
 * reports a problem through an optional, so an empty result means success, while Find returns the
 * pattern's value and fills in the wildcard parameters. The fixture builds a tree of compatible
 * patterns for the lookups; the refusal test builds its own.
 */
#include <gtest/gtest.h>

#include "platform/web/route_tree.hpp"

namespace quorrel::web {
namespace {

class RouteTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* patterns[] = {
        "/",                               // 0
        "/health",                         // 1
        "/api/v1/counters",                // 2
        "/api/v1/counters/:id",            // 3
        "/api/v1/counters/:id/increment",  // 4
        "/api/v1/counters/:id/entries",    // 5
        "/api/v1/counters/mine",           // 6
        "/static/*filepath",               // 7
        "/users/:id/",                     // 8
    };
    // Each pattern's value is its position in the list, and the lookup table below relies on those
    // numbers. Inserting a pattern in the middle shifts all that follow.
    int value = 0;
    for (const char* p : patterns)
      ASSERT_FALSE(tree_.Add(p, value++).has_value()) << p;
  }
  RouteTree tree_;
};

// A literal segment is preferred to a wildcard, but the search can step back:
// "/api/v1/counters/mine" gives 6, while "/api/v1/counters/mine/increment" gives 4 with id "mine".
// Paths are matched exactly as given, with case, doubled slashes and trailing slashes all
// significant. A catch-all keeps its leading slash and needs one to match.
TEST_F(RouteTreeTest, Matches) {
  struct Case {
    const char* path;
    // Zero is a real value, the one for "/", so a miss has to be nullopt.
    std::optional<int> value;
    RouteTree::Params params;
  } cases[] = {
      {"/", 0, {}},
      {"/health", 1, {}},
      {"/health/", std::nullopt, {}},
      {"/Health", std::nullopt, {}},
      {"/api/v1/counters", 2, {}},
      {"/api/v1/counters/", std::nullopt, {}},
      {"/api/v1/counters/7", 3, {{"id", "7"}}},
      {"/api/v1/counters/a b", 3, {{"id", "a b"}}},
      {"/api/v1/counters/mine", 6, {}},
      {"/api/v1/counters/mine/increment", 4, {{"id", "mine"}}},
      {"/api/v1/counters/7/increment", 4, {{"id", "7"}}},
      {"/api/v1/counters/7/entries", 5, {{"id", "7"}}},
      {"/api/v1/counters//increment", std::nullopt, {}},
      {"/api/v1/counters/7/other", std::nullopt, {}},
      {"/api/v1//counters", std::nullopt, {}},
      {"/static/", 7, {{"filepath", "/"}}},
      {"/static/js/app.js", 7, {{"filepath", "/js/app.js"}}},
      {"/static/../etc", 7, {{"filepath", "/../etc"}}},
      {"/static", std::nullopt, {}},
      {"/users/5/", 8, {{"id", "5"}}},
      {"/users/5", std::nullopt, {}},
      {"", std::nullopt, {}},
      {"*", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    RouteTree::Params params;
    EXPECT_EQ(tree_.Find(c.path, params), c.value) << c.path;
    if (c.value) {
      EXPECT_EQ(params, c.params) << c.path;
    }
  }
}

TEST(RouteTreeErrors, RefusedPatterns) {
  RouteTree tree;
  // These two must succeed first, since the first four refused patterns are refused for clashing
  // with them.
  ASSERT_FALSE(tree.Add("/a/:id", 0));
  ASSERT_FALSE(tree.Add("/files/*path", 1));
  const char* refused[] = {
      "/a/:id",         // already registered
      "/a/:name",       // another name for the same wildcard
      "/files/*other",  // another catch-all name
      "/files/*path",   // already registered
      "/x/*rest/more",  // catch-all not at the end
      "/x/:",           // unnamed
      "/x/*",           // unnamed
      "/x/a:b",         // wildcard inside a segment
      "nope",           // not rooted
  };
  for (const char* p : refused)
    EXPECT_TRUE(tree.Add(p, 9).has_value()) << p;
}

}  // namespace
}  // namespace quorrel::web
