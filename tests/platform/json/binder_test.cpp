#include "platform/json/binder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/bind.hpp"
#include "platform/json/fields.hpp"
#include "tests/support/binding/binding.hpp"

namespace quorrel::json {
namespace {

struct Signup {
  std::string Nick;
  std::string Mail;
  std::string Note;
  std::int64_t Age = 0;
  static constexpr std::string_view kTypeName = "Signup";
  static constexpr auto Fields() {
    return json::Fields(json::Field("Nick", "nick", &Signup::Nick, Required, Min(2), Max(4)),
                        json::Field("Mail", "mail", &Signup::Mail, Required, Email),
                        json::Field("Note", "note", &Signup::Note, Max(3)),
                        json::Field("Age", "age", &Signup::Age, Required));
  }
};

std::string line(std::string_view field, std::string_view tag) {
  return bindtest::FailureLine("Signup", field, tag);
}

std::string bindFailure(std::optional<std::string_view> body) {
  Signup s;
  return bindtest::BindFailure(body, s);
}

TEST(BinderTest, FailureLinesInFieldOrderFirstFailingRuleOnly) {
  EXPECT_EQ(bindFailure("{}"), line("Nick", "required") + "\n" + line("Mail", "required") + "\n" +
                                   line("Age", "required"));
  EXPECT_EQ(bindFailure("null"), bindFailure("{}"));
  EXPECT_EQ(bindFailure(R"({"nick":"a","mail":"x","note":"long","age":1})"),
            line("Nick", "min") + "\n" + line("Mail", "email") + "\n" + line("Note", "max"));
  EXPECT_EQ(bindFailure(R"({"nick":"abcde","mail":"a@b.co","age":-1})"), line("Nick", "max"));
  EXPECT_EQ(bindFailure(R"({"nick":"ab","mail":"a@b.co","age":0})"), line("Age", "required"));
  EXPECT_EQ(bindFailure(R"({"nick":"ab","mail":"a@b.co","age":7})"), "");
}

TEST(BinderTest, LengthsCountCodePoints) {
  // Two code points of four bytes each pass min=2 and max=4; five two-byte ones fail max=4.
  EXPECT_EQ(
      bindFailure("{\"nick\":\"\xf0\x9f\x98\x80\xf0\x9f\x98\x80\",\"mail\":\"a@b.co\",\"age\":1}"),
      "");
  EXPECT_EQ(
      bindFailure("{\"nick\":\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\",\"mail\":\"a@b.co\","
                  "\"age\":1}"),
      line("Nick", "max"));
  // Blanks are characters: a blank name is neither empty nor short.
  EXPECT_EQ(bindFailure(R"({"nick":"  ","mail":"a@b.co","age":1})"), "");
}

TEST(BinderTest, DecodingFailuresComeBeforeValidation) {
  EXPECT_EQ(bindFailure(std::nullopt), "invalid request");
  EXPECT_EQ(bindFailure(""), "EOF");
  EXPECT_EQ(bindFailure(R"({"nick":)"), "unexpected EOF");
  EXPECT_EQ(bindFailure("[]"), "cannot decode array into a value of type Signup");
  EXPECT_EQ(bindFailure(R"({"age":"1"})"),
            "cannot decode string into field Signup.age of type int64");
  EXPECT_EQ(bindFailure(R"({"nick":"ab","mail":"a@b.co","age":1} trailing {)"), "");
}

// A record with an optional text member beside a required one.
struct Entry {
  std::int64_t Value = 0;
  std::optional<std::string> Day;
  static constexpr std::string_view kTypeName = "Entry";
  static constexpr auto Fields() {
    return json::Fields(json::Field("Value", "value", &Entry::Value, Required),
                        json::Field("Day", "day", &Entry::Day));
  }
};

TEST(BinderTest, AnOptionalTextTellsAbsentAndNullFromEmptyAndFromAnotherType) {
  const std::string notText = "day: " + ErrNotText.Message();
  const std::string valueRequired = bindtest::FailureLine("Entry", "Value", "required");
  struct Case {
    const char* name;
    std::string_view body;
    std::optional<std::string> day;  // as bound, when the binding succeeds or fails for the day
    std::string failure;
  };
  const Case cases[] = {
      {"absent", R"({"value":1})", std::nullopt, ""},
      {"null", R"({"value":1,"day":null})", std::nullopt, ""},
      {"empty", R"({"value":1,"day":""})", "", ""},
      {"text", R"({"value":1,"day":"2024-01-02"})", "2024-01-02", ""},
      {"escaped text", R"({"value":1,"day":"abc"})", "abc", ""},
      {"key in another case", R"({"value":1,"DAY":"x"})", "x", ""},
      {"a number", R"({"value":1,"day":20240102})", std::nullopt, notText},
      {"a bool", R"({"value":1,"day":true})", std::nullopt, notText},
      {"an array", R"({"value":1,"day":["x"]})", std::nullopt, notText},
      {"an object", R"({"value":1,"day":{"y":"x"}})", std::nullopt, notText},
      // A later member wins, as for every field.
      {"text after a number", R"({"value":1,"day":5,"day":"x"})", "x", ""},
      {"a number after text", R"({"value":1,"day":"x","day":5})", std::nullopt, notText},
      {"null after text", R"({"value":1,"day":"x","day":null})", std::nullopt, ""},
      // The record's own failures come first: decoding, then validation.
      {"and a value of another type", R"({"value":"1","day":5})", std::nullopt,
       "cannot decode string into field Entry.value of type int64"},
      {"and no value", R"({"day":5})", std::nullopt, valueRequired},
      {"and a syntax error", R"({"day":5,)", std::nullopt, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entry entry;
    auto bound = Bind(c.body, entry);
    EXPECT_EQ(bound.ok() ? std::string() : bound.error().Message(), c.failure);
    if (!bound) {
      EXPECT_EQ(bound.error().Is(ErrNotText), c.failure == notText);
    }
    EXPECT_EQ(entry.Day, c.day);
  }
}

TEST(EmailTest, Grammar) {
  struct Case {
    const char* address;
    bool valid;
  };
  const Case cases[] = {
      {"user@example.com", true},
      {"first.last@example.com", true},
      {"a@b.c", true},
      {"x@a.b.", true},  // one trailing dot is allowed
      {"user+tag@sub.example.org", true},
      {"!#$%&'*+-/=?^_`{|}~@example.com", true},
      {"user@exa-mple.com", true},
      {"user@1example.com", true},  // labels before the last may start with a digit
      {"user@example.c0m", true},   // a digit inside the final label
      {"user@a~b.com", true},
      {"user@a..b.com", true},  // a run of dots between letters, a label after it
      {"\"john doe\"@example.com", true},
      {"\"a@b\"@example.com", true},
      {"\"a\\\"b\"@example.com", true},
      {"\"\"@example.com", true},
      {"\"a\r\n b\"@example.com", true},  // folded white space
      {"\"a\r\n\tb\"@example.com", true},
      {"\xc3\xbc\x73\x65r@b\xc3\xbc\x63her.de", true},  // extended letters in both parts
      {"user@\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", true},
      {"user@localhost", false},    // a single label
      {"user@192.168.0.1", false},  // the final label starts with a digit
      {"user@example.123", false},
      {"user@example.co1", false},  // nor may it end with one
      {"user@a..com", false},       // no label after the run of dots
      {"user@.example.com", false},
      {"user@example..", false},
      {"user@-example.com", false},
      {"user@example-.com", false},
      {"user@example.com-", false},
      {"user@exa_mple.com", false},
      {"user@exa mple.com", false},
      {"john..doe@example.com", false},  // double dot in a dot-atom
      {".john@example.com", false},
      {"john.@example.com", false},
      {"john doe@example.com", false},
      {"a@b@example.com", false},
      {"\"a\nb\"@example.com", false},    // a bare line feed
      {"\"a\r\nb\"@example.com", false},  // folding needs a blank after the line feed
      {"\"a\"b\"@example.com", true},     // the quote is among the characters a quoted part holds
      {"\"abc@example.com", false},
      {"user@", false},
      {"@example.com", false},
      {"", false},
      {"plainaddress", false},
      {"user@exam\xc2\x85ple.com", false},      // U+0085 is not an extended character
      {"\xf0\x9f\x98\x80@example.com", false},  // nor is anything beyond U+FFEF
      {"us\xffr@example.com", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsEmail(c.address), c.valid) << c.address;
}

}  // namespace
}  // namespace quorrel::json
