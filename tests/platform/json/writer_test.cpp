#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/encode.hpp"
#include "platform/json/string_writer.hpp"
#include "platform/json/value.hpp"
#include "platform/timeutil/zoned_time.hpp"

namespace quorrel::json {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

TEST(StringEscapingTest, HtmlSafeWithControlAndInvalidBytes) {
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"a<b & c>", R"("a\u003cb \u0026 c\u003e")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xe2\x80\xa8 \xe2\x80\xa9", R"("\u2028 \u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      // Every byte that is not part of valid UTF-8 becomes one replacement escape.
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // UTF-16 surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"", R"("")"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(escaped(c.text), c.json);
}

// Long texts are scanned many bytes at a time and short plain ones quoted in one piece: every
// kind of byte that needs attention must be found wherever it falls in a run of plain bytes.
TEST(StringEscapingTest, SpecialBytesAnywhereInLongPlainRuns) {
  struct Special {
    std::string text;
    std::string json;
  };
  const Special specials[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"<", R"(\u003c)"},
      {">", R"(\u003e)"},
      {"&", R"(\u0026)"},
      {"\n", R"(\n)"},
      {std::string(1, '\0'), R"(\u0000)"},
      {"\x1f", R"(\u001f)"},
      {"\xe2\x80\xa8", R"(\u2028)"},
      {"\xe2\x80\xa9", R"(\u2029)"},
      {"\xff", R"(\ufffd)"},
      {"\xc3", R"(\ufffd)"},  // truncated by the plain byte after it
      // Copied as they are, yet they stop a plain run.
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  // Around 16-byte block edges, on both sides of the length up to which a plain text is quoted
  // in one piece (126 bytes), and of the 4096-byte slices in which long texts are escaped.
  const std::size_t lengths[] = {1, 15, 16, 17, 31, 32, 33, 125, 126, 127, 300, 4095, 4096, 4097};
  for (const Special& special : specials) {
    for (std::size_t length : lengths) {
      for (std::size_t at : {std::size_t{0}, length / 2, length - 1, length}) {
        const std::string before(at, 'a');
        const std::string after(length - at, 'z');
        const std::string json = '"' + before + special.json + after + '"';
        EXPECT_EQ(escaped(before + special.text + after), json)
            << "length " << length << ", at " << at << ", special " << special.json;
        // The writer escapes into its own buffer: the same text, as a value and as a key.
        Writer w;
        w.BeginObject();
        w.Key(before + special.text + after);
        w.String(before + special.text + after);
        w.EndObject();
        EXPECT_EQ(w.Text(), '{' + json + ':' + json + '}')
            << "length " << length << ", at " << at << ", special " << special.json;
      }
    }
  }
  // Plain texts at and beyond every block and length edge, including the bytes next to the
  // special ranges ' ' and 0x7f.
  for (std::size_t length : lengths) {
    std::string plain;
    for (std::size_t i = 0; i < length; ++i)
      plain +=
          " !~\x7f"
          "0aZ/"[i % 8];
    EXPECT_EQ(escaped(plain), '"' + plain + '"') << length;
  }
  // A text escaped in several slices, each one full of escapes.
  std::string many;
  for (int i = 0; i < 3000; ++i)
    many += "<\xff";
  std::string manyJson = "\"";
  for (int i = 0; i < 3000; ++i)
    manyJson += R"(\u003c\ufffd)";
  manyJson += '"';
  EXPECT_EQ(escaped(many), manyJson);
  Writer w;
  w.String(many);
  EXPECT_EQ(w.Text(), manyJson);
  // Several escapes in one block, and a run that ends exactly at a block edge.
  EXPECT_EQ(escaped(std::string(16, 'x') + "<>&\"\\" + std::string(11, 'y') + "\t"),
            R"(")" + std::string(16, 'x') + R"(\u003c\u003e\u0026\"\\)" + std::string(11, 'y') +
                R"(\t")");
  // Appends after what is already there.
  std::string out = "[";
  AppendQuoted(out, "a");
  AppendQuoted(out, std::string(200, 'b'));
  EXPECT_EQ(out, R"(["a")" + ('"' + std::string(200, 'b') + '"'));
}

TEST(WriterTest, PlacesCommasAndColons) {
  Writer w;
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.Int(1);
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.Null();
  w.EndArray();
  w.Key("b");
  w.Bool(false);
  w.Key("c<");
  w.String("x");
  w.EndObject();
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.Text(), R"({"a":[1,{},[],null],"b":false,"c\u003c":"x"})");
}

TEST(WriterTest, PreparedKeysWriteWhatKeyWrites) {
  EXPECT_EQ(PrepareKey("id"), R"("id":)");
  EXPECT_EQ(PrepareKey("a<b\"c"), R"("a\u003cb\"c":)");
  Writer w;
  w.BeginObject();
  w.PreparedKey(PrepareKey("a"));
  w.Int(1);
  w.Key("b");
  w.Int(2);
  w.PreparedKey(PrepareKey("c"));
  w.BeginObject();
  w.PreparedKey(PrepareKey("d"));
  w.Null();
  w.EndObject();
  w.EndObject();
  EXPECT_EQ(w.Text(), R"({"a":1,"b":2,"c":{"d":null}})");
}

TEST(WriterTest, WritesIntoAGivenBufferDroppingItsText) {
  std::string buffer = "left over from an earlier text";
  buffer.reserve(4096);
  Writer w(std::move(buffer));
  w.BeginArray();
  w.Int(-1);
  w.Uint(2);
  w.String("x");
  w.EndArray();
  const std::string text = w.Take();
  EXPECT_EQ(text, R"([-1,2,"x"])");
  EXPECT_GE(text.capacity(), 4096u);
}

TEST(WriterTest, TimesAreQuotedAndSeparated) {
  const auto t = timeutil::ZonedTime::FromCivil({2024, 3, 5, 16, 39, 28, 120'000'000});
  Writer w;
  w.BeginArray();
  w.Time(t);
  w.Time(t.In(-5 * 3600));
  w.Int(3);
  w.EndArray();
  EXPECT_EQ(w.Text(), R"(["2024-03-05T16:39:28.12Z","2024-03-05T11:39:28.12-05:00",3])");
}

TEST(WriterTest, Numbers) {
  struct Case {
    double value;
    const char* json;
  };
  const Case cases[] = {{0, "0"},
                        {-0.0, "-0"},
                        {42, "42"},
                        {1.5, "1.5"},
                        {0.1, "0.1"},
                        {1e21, "1e+21"},
                        {1e-7, "1e-07"},
                        {-2.5e-300, "-2.5e-300"},
                        {123456789, "123456789"}};
  for (const Case& c : cases) {
    Writer w;
    w.Double(c.value);
    EXPECT_EQ(w.Text(), c.json);
  }
  Writer w;
  w.BeginArray();
  w.Int(std::numeric_limits<std::int64_t>::min());
  w.Int(std::numeric_limits<std::int64_t>::max());
  w.Uint(std::numeric_limits<std::uint64_t>::max());
  w.EndArray();
  EXPECT_EQ(w.Text(), "[-9223372036854775808,9223372036854775807,18446744073709551615]");
}

TEST(WriterTest, ValuesWithoutJsonFormFail) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    Writer w;
    w.Double(bad);
    EXPECT_FALSE(w.ok());
  }
  const auto tooLate = timeutil::ZonedTime::FromCivil({10000, 1, 1, 0, 0, 0, 0});
  const auto encoded = Encode(std::vector<timeutil::ZonedTime>{timeutil::ZonedTime(), tooLate});
  ASSERT_FALSE(encoded.ok());
  EXPECT_EQ(encoded.error().Message(), "unsupported value: time year outside of range [0,9999]");
}

TEST(EncodeTest, ContainersOptionalsAndTimes) {
  EXPECT_EQ(*Encode(std::optional<std::vector<int>>()), "null");
  EXPECT_EQ(*Encode(std::optional<std::vector<int>>(std::vector<int>{})), "[]");
  EXPECT_EQ(*Encode(std::vector<std::string>{"a", "b"}), R"(["a","b"])");
  // Maps list their keys in ascending byte order, whatever order they were inserted in.
  const std::map<std::string, int> m{{"b", 1}, {"a", 2}, {"B", 3}, {"\xc3\xa9", 4}, {"aa", 5}};
  EXPECT_EQ(*Encode(m), "{\"B\":3,\"a\":2,\"aa\":5,\"b\":1,\"\xc3\xa9\":4}");
  const auto t = timeutil::ZonedTime::FromCivil({2024, 3, 5, 16, 39, 28, 120'000'000});
  EXPECT_EQ(*Encode(t), R"("2024-03-05T16:39:28.12Z")");
  EXPECT_EQ(*Encode(timeutil::ZonedTime()), R"("0001-01-01T00:00:00Z")");
}

TEST(EncodeTest, GenericValuesWriteObjectsInKeyOrder) {
  Value::Object inner{{"z", Value(nullptr)}, {"y", Value(Value::Array{1, "two", true})}};
  Value v(Value::Object{{"b", 1.25}, {"a", Value(std::move(inner))}, {"c", ""}});
  EXPECT_EQ(*Encode(v), R"({"a":{"y":[1,"two",true],"z":null},"b":1.25,"c":""})");
}

TEST(EncodeTest, DeepValuesNeitherOverflowTheStackNorFail) {
  Value v;
  for (int i = 0; i < 100000; ++i) {
    Value::Array wrapper;
    wrapper.push_back(std::move(v));
    v = Value(std::move(wrapper));
  }
  const auto text = Encode(v);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->size(), 100000 * 2 + 4);
  Value copy = v;
  EXPECT_TRUE(copy == v);
  copy.AsArray()[0].AsArray()[0] = Value("changed");
  EXPECT_FALSE(copy == v);
}

}  // namespace
}  // namespace quorrel::json
