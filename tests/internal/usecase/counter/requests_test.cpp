/*
 * Checks how JSON bodies bind to the counter requests, comparing the failure text of each body
 * with the expected one, where an empty text means success. Create and update run through one
 * shared table, and the increment request has its own because its value is a number.
 */
#include "internal/usecase/counter/requests.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/binding/binding.hpp"

namespace quorrel::counter {
namespace {

using bindtest::BindFailure;
using bindtest::FailureLine;

std::string counterBody(const std::string& name, std::size_t descriptionLength) {
  // The name goes in without escaping, so it must not hold quotes or backslashes. A length of 0
  // gives an empty description, not a missing one.
  return R"({"name":")" + name + R"(","description":")" + std::string(descriptionLength, 'd') +
         R"("})";
}

// Create and update share their rules; only the type name in the texts differs.
template <typename R>
void checkCounterRules(std::string_view type) {
  struct Case {
    std::string body;
    std::string failure;
  };
  // Both limits are tested on either side: 100 and 500 characters pass, 101 and 501 fail. When two
  // fields fail, both lines are reported, name first.
  const Case cases[] = {
      {"{}", FailureLine(type, "Name", "required")},
      {R"({"name":"steps"})", ""},
      {R"({"name":"steps","description":""})", ""},
      {counterBody("steps", 500), ""},
      {counterBody("steps", 501), FailureLine(type, "Description", "max")},
      {counterBody("", 501),
       FailureLine(type, "Name", "required") + "\n" + FailureLine(type, "Description", "max")},
      {counterBody(std::string(100, 'n'), 0), ""},
      {counterBody(std::string(101, 'n'), 0), FailureLine(type, "Name", "max")},
      {"[]", "cannot decode array into a value of type " + std::string(type)},
  };
  for (const Case& c : cases) {
    // A fresh object per row, so no field keeps a value from an earlier body.
    R r;
    EXPECT_EQ(BindFailure(c.body, r), c.failure) << type << " " << c.body;
  }
  R r;
  // Keys match whatever their letter case.
  ASSERT_EQ(BindFailure(R"({"NAME":"steps","Description":"walks"})", r), "");
  EXPECT_EQ(r.Name, "steps");
  EXPECT_EQ(r.Description, "walks");
}

TEST(CounterRequestsTest, CreateRules) {
  checkCounterRules<CreateCounterRequest>("CreateCounterRequest");
}
TEST(CounterRequestsTest, UpdateRules) {
  checkCounterRules<UpdateCounterRequest>("UpdateCounterRequest");
}

TEST(IncrementRequestTest, Rules) {
  struct Case {
    std::string body;
    std::string failure;
    std::int64_t value;
  };
  // Zero fails "required" just as a missing or null value does. The largest int64 passes and one
  // more is a decoding error. Text after the first complete JSON value is ignored.
  const Case cases[] = {
      {R"({"value":5})", "", 5},
      {R"({"value":-5})", "", -5},
      {R"({"value":5} trailing text {)", "", 5},
      {R"({"value":9223372036854775807})", "", INT64_MAX},
      {R"({"value":0})", FailureLine("IncrementRequest", "Value", "required"), 0},
      {"{}", FailureLine("IncrementRequest", "Value", "required"), 0},
      {R"({"value":null})", FailureLine("IncrementRequest", "Value", "required"), 0},
      {R"({"value":"5"})", "cannot decode string into field IncrementRequest.value of type int64",
       0},
      {R"({"value":1.5})",
       "cannot decode number 1.5 into field IncrementRequest.value of type int64", 0},
      {R"({"value":9223372036854775808})",
       "cannot decode number 9223372036854775808 into field IncrementRequest.value of type int64",
       0},
      {"[5]", "cannot decode array into a value of type IncrementRequest", 0},
  };
  for (const Case& c : cases) {
    IncrementRequest r;
    EXPECT_EQ(BindFailure(c.body, r), c.failure) << c.body;
    // The value is compared only after a successful bind; in failing rows it is a filler.
    if (c.failure.empty()) {
      EXPECT_EQ(r.Value, c.value) << c.body;
    }
  }
}

}  // namespace
}  // namespace quorrel::counter
