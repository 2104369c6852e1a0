/*
 * Encodes and decodes plain structs through the field tables they declare. Each struct's Fields()
 * ties a JSON key to a member; Encode walks that table in order, and DecodeInto looks up each
 * incoming key in it. The encoding tests compare whole texts, so key order counts. The decoding
 * tests go through decodeFailure, or call DecodeInto directly, and then inspect the struct, which
 * keeps what was stored even when decoding reports a failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/bind.hpp"
#include "platform/json/encode.hpp"
#include "platform/json/fields.hpp"
#include "platform/timeutil/zoned_time.hpp"

namespace quorrel::json {
namespace {

// Has one member for each basic type the tests cover. It is an aggregate that one test fills by
// position, so reordering the members would break that initializer.
struct Sample {
  std::string Name;
  std::int64_t Count = 0;
  std::string Kind;
  bool Flag = false;
  double Ratio = 0;
  std::string Secret;  // not in the table: never encoded, never decoded

  // Mismatch messages start with this name and go on with the JSON key, not the member name:
  // "Sample.count".
  static constexpr std::string_view kTypeName = "Sample";
  static constexpr auto Fields() {
    return json::Fields(
        json::Field("Name", "name", &Sample::Name), json::Field("Count", "count", &Sample::Count),
        json::Field("Kind", "kind", &Sample::Kind), json::Field("Flag", "flag", &Sample::Flag),
        json::Field("Ratio", "ratio", &Sample::Ratio));
  }
};

// Two keys that differ only in case: an exact match must win over the case-insensitive one.
struct TwoCases {
  std::string Lower;
  std::string Upper;
  static constexpr std::string_view kTypeName = "TwoCases";
  static constexpr auto Fields() {
    return json::Fields(json::Field("Lower", "name", &TwoCases::Lower),
                        json::Field("Upper", "Name", &TwoCases::Upper));
  }
};

// Its default At encodes as the first instant of year 1, which the expected texts rely on.
struct Stamped {
  std::int64_t ID = 0;
  timeutil::ZonedTime At;
  static constexpr auto Fields() {
    return json::Fields(json::Field("ID", "id", &Stamped::ID),
                        json::Field("At", "at", &Stamped::At));
  }
};

// An extension encodes flat: the base's keys first.
struct StampedWithTags : Stamped {
  // Optional, so that an absent list (null) and an empty one ([]) stay distinct.
  std::optional<std::vector<std::string>> Tags;
  Sample Inner;
  static constexpr auto Fields() {
    // InheritFields adapts the base's table to the derived type. tuple_cat then puts it in front,
    // giving id, at, tags, inner.
    return std::tuple_cat(json::InheritFields<StampedWithTags>(Stamped::Fields()),
                          json::Fields(json::Field("Tags", "tags", &StampedWithTags::Tags),
                                       json::Field("Inner", "inner", &StampedWithTags::Inner)));
  }
};

TEST(RecordEncodeTest, TableOrderEveryKeyAndNoUnlistedMember) {
  // The last initializer fills Secret, so its text must not turn up in the output.
  Sample s{"a<b & c>", -7, "", true, 0.5, "hunter2"};
  EXPECT_EQ(*Encode(s),
            R"({"name":"a\u003cb \u0026 c\u003e","count":-7,"kind":"","flag":true,"ratio":0.5})");
  // Empty and zero members are still written; no key is left out for holding a default.
  EXPECT_EQ(*Encode(Sample{}), R"({"name":"","count":0,"kind":"","flag":false,"ratio":0})");
}

TEST(RecordEncodeTest, ExtensionsAreFlatAndAbsentListsAreNull) {
  StampedWithTags r;
  r.ID = 3;
  EXPECT_EQ(*Encode(r),
            R"({"id":3,"at":"0001-01-01T00:00:00Z","tags":null,"inner":{"name":"","count":0,)"
            R"("kind":"","flag":false,"ratio":0}})");
  // emplace() without arguments creates an empty vector, which turns null into [].
  r.Tags.emplace();
  EXPECT_NE(Encode(r)->find(R"("tags":[])"), std::string::npos);
  EXPECT_EQ(*Encode(std::optional<std::vector<Stamped>>()), "null");
  EXPECT_EQ(*Encode(std::vector<Stamped>{{1, {}}, {2, {}}}),
            R"([{"id":1,"at":"0001-01-01T00:00:00Z"},{"id":2,"at":"0001-01-01T00:00:00Z"}])");
}

// An empty string means success. The caller passes the Sample in, so it can check what was stored
// after a failure too.
std::string decodeFailure(std::string_view body, Sample& s) {
  auto decoded = DecodeInto(body, s);
  return decoded.ok() ? "" : decoded.error().Message();
}

TEST(RecordDecodeTest, MatchesMembersExactlyThenIgnoringCase) {
  struct Case {
    const char* body;
    const char* name;
  };
  const Case cases[] = {
      {R"({"name":"a"})", "a"},      {R"({"NAME":"a"})", "a"}, {R"({"nAmE":"a"})", "a"},
      {R"({"\u006eame":"a"})", "a"}, {R"({"naem":"a"})", ""},  {R"({"name ":"a"})", ""},
      {R"({"names":"a"})", ""},
  };
  for (const Case& c : cases) {
    Sample s;
    // A key that matches nothing, such as "naem", is skipped without an error and Name stays
    // empty.
    EXPECT_EQ(decodeFailure(c.body, s), "") << c.body;
    EXPECT_EQ(s.Name, c.name) << c.body;
  }
  // Simple case folding maps the Kelvin sign onto k and the long s onto s.
  Sample s;
  // The bytes e2 84 aa are U+212A, the Kelvin sign, so this key matches "kind". The second key,
  // U+017F, folds to "s", which no field is called, and is skipped.
  ASSERT_EQ(decodeFailure("{\"\xe2\x84\xaaind\":\"kelvin\",\"\xc5\xbf\" : 1}", s), "");
  EXPECT_EQ(s.Kind, "kelvin");
  ASSERT_EQ(decodeFailure("{\"KIND\":\"upper\"}", s), "");
  EXPECT_EQ(s.Kind, "upper");
  // No other non-ASCII letter folds onto ASCII: dotless i and dotted capital I do not.
  s = Sample{};
  // c4 b1 is U+0131 and c4 b0 is U+0130; both keys count as unknown.
  ASSERT_EQ(decodeFailure("{\"k\xc4\xb1nd\":\"x\",\"k\xc4\xb0nd\":\"y\"}", s), "");
  EXPECT_EQ(s.Kind, "");

  TwoCases t;
  // "Name" comes first in the text but second in the table. If the first case-insensitive match
  // won, "upper" would land in Lower and Upper would stay empty.
  ASSERT_TRUE(DecodeInto(R"({"Name":"upper","name":"lower"})", t).ok());
  EXPECT_EQ(t.Lower, "lower");
  EXPECT_EQ(t.Upper, "upper");
  t = TwoCases{};
  // "NAME" matches neither key exactly, so the earlier table entry takes it.
  ASSERT_TRUE(DecodeInto(R"({"NAME":"first in table"})", t).ok());
  EXPECT_EQ(t.Lower, "first in table");
  EXPECT_EQ(t.Upper, "");
}

TEST(RecordDecodeTest, NullsDuplicatesUnknownMembersAndTrailingText) {
  Sample s;
  // The later "name" replaces the first, while a null leaves a member as it was: count stays 5,
  // and "Name":null, matched ignoring case, keeps "b". Unknown members are skipped whole, so the
  // "name" nested in "deep" never reaches Name.
  ASSERT_EQ(decodeFailure(R"({"name":"a","count":5,"name":"b","count":null,"role":"admin",)"
                          R"("deep":{"x":[[{"name":"nested"}]]},"Name":null} and more)",
                          s),
            "");
  EXPECT_EQ(s.Name, "b");
  EXPECT_EQ(s.Count, 5);

  // A top-level null changes nothing.
  ASSERT_EQ(decodeFailure("null", s), "");
  EXPECT_EQ(s.Name, "b");

  Sample t;
  // The lowest int64 must be read without passing through a double or negating an overflowing
  // positive.
  ASSERT_EQ(decodeFailure(R"({"count":-9223372036854775808,"ratio":-1.5e2,"flag":true})", t), "");
  EXPECT_EQ(t.Count, INT64_MIN);
  EXPECT_EQ(t.Ratio, -150.0);
  EXPECT_TRUE(t.Flag);
}

TEST(RecordDecodeTest, TypeMismatchTexts) {
  struct Case {
    const char* body;
    const char* failure;
  };
  // An int64 field takes integer literals only: 1e2 is refused although it equals 100, and
  // 9223372036854775808 is one above the maximum. The literal is quoted when the field wants a
  // number but can't hold this one; a string field given 5 just says "number".
  const Case cases[] = {
      {R"({"count":"5"})", "cannot decode string into field Sample.count of type int64"},
      {R"({"count":1.5})", "cannot decode number 1.5 into field Sample.count of type int64"},
      {R"({"count":1e2})", "cannot decode number 1e2 into field Sample.count of type int64"},
      {R"({"count":9223372036854775808})",
       "cannot decode number 9223372036854775808 into field Sample.count of type int64"},
      {R"({"count":true})", "cannot decode bool into field Sample.count of type int64"},
      {R"({"count":[1]})", "cannot decode array into field Sample.count of type int64"},
      {R"({"name":5})", "cannot decode number into field Sample.name of type string"},
      {R"({"name":{"a":1}})", "cannot decode object into field Sample.name of type string"},
      {R"({"flag":"yes"})", "cannot decode string into field Sample.flag of type bool"},
      {R"({"ratio":1e999})", "cannot decode number 1e999 into field Sample.ratio of type double"},
      {"[]", "cannot decode array into a value of type Sample"},
      {R"("text")", "cannot decode string into a value of type Sample"},
      {"5", "cannot decode number into a value of type Sample"},
      {"false", "cannot decode bool into a value of type Sample"},
      // The first mismatch is reported.
      {R"({"count":"x","name":1})", "cannot decode string into field Sample.count of type int64"},
      // A syntax error anywhere in the value wins over a mismatch before it.
      {R"({"count":"x","name":1,})",
       "invalid character '}' looking for beginning of object key string"},
      {R"([1,2)", "unexpected EOF"},
  };
  for (const Case& c : cases) {
    Sample s;
    EXPECT_EQ(decodeFailure(c.body, s), c.failure) << c.body;
  }
  // After a mismatch the rest of the object is still decoded.
  Sample s;
  // The failure comes from the first "count", yet the second one is still stored.
  EXPECT_NE(decodeFailure(R"({"count":"x","name":"kept","count":3})", s), "");
  EXPECT_EQ(s.Name, "kept");
  EXPECT_EQ(s.Count, 3);
}

}  // namespace
}  // namespace quorrel::json
