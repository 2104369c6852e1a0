/*
 * Runs the web layer's text parsers and formatters on literal inputs, without a server or a
 * socket. Several tests walk a local table whose rows pair an input with its expected result, so a
 * new rule usually means a new row. Where the input is streamed into the assertion, a failure
 * names the row it came from. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/web/access_log.hpp"
#include "platform/web/byte_range.hpp"
#include "platform/web/client_ip.hpp"
#include "platform/web/mime.hpp"
#include "platform/web/request_context.hpp"
#include "platform/web/url.hpp"

namespace quorrel::web {
namespace {

using namespace std::chrono_literals;

TEST(RequestTarget, SplitsAndDecodes) {
  struct Case {
    const char* target;
    bool ok;
    const char* path;
    const char* query;
  } cases[] = {
      {"/health", true, "/health", ""},
      {"/a%20b/c?x=1&y=%41", true, "/a b/c", "x=1&y=%41"},
      {"/a+b", true, "/a+b", ""},
      {"/a%2Fb", true, "/a/b", ""},
      {"/q?", true, "/q", ""},
      {"/q?a?b", true, "/q", "a?b"},
      {"*", true, "*", ""},
      {"http://example.com/x/y?z", true, "/x/y", "z"},
      {"http://example.com", true, "", ""},
      {"/bad%zz", false, "", ""},
      {"/bad%4", false, "", ""},
      {"/bad%", false, "", ""},
      {"relative/path", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string path, query;
    ASSERT_EQ(ParseRequestTarget(c.target, path, query), c.ok) << c.target;
    // What a refused target leaves in path and query is not checked, so callers should not rely on
    // it.
    if (!c.ok) continue;
    EXPECT_EQ(path, c.path) << c.target;
    EXPECT_EQ(query, c.query) << c.target;
  }
}

// Malformed pairs are dropped without ending the walk: "c=%zz" for its escape, "d;e=2" for its
// semicolon, and the empty piece between the two ampersands. "f" has no '=' and arrives with an
// empty value. The repeated key "a" is delivered twice, in its original order.
TEST(QueryPairs, DecodesAndSkipsMalformed) {
  std::vector<std::pair<std::string, std::string>> seen;
  ForEachQueryPair("a=1&b=x+y&c=%zz&d;e=2&&f&g=%26&a=3",
                   [&](std::string_view k, std::string_view v) {
                     // Builds owned strings from the views, so the comparison after the walk does
                     // not depend on how long the views stay valid.
                     seen.emplace_back(k, v);
                     return true;
                   });
  std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"b", "x y"}, {"f", ""}, {"g", "&"}, {"a", "3"}};
  EXPECT_EQ(seen, expected);
}

// Paths are resolved as text alone. In "a/b/../../c" the first ".." cancels "b" and the second
// cancels "a", which leaves "c". A rooted path cannot climb above "/", while a relative one keeps
// the surplus, so "a/../.." becomes "..".
TEST(CleanPath, Lexical) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},         {"/", "/"},           {"//a//b/", "/a/b"}, {"/a/./b", "/a/b"},
      {"/a/../b", "/b"}, {"/../../x", "/x"},   {"a/../..", ".."},   {"./", "."},
      {"/api/", "/api"}, {"a/b/../../c", "c"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

// Only a whole element equal to ".." counts, so "a..b" and "..." pass. A backslash separates
// elements just as a slash does.
TEST(ContainsDotDot, Elements) {
  EXPECT_TRUE(ContainsDotDot("/static/../x"));
  EXPECT_TRUE(ContainsDotDot(".."));
  EXPECT_TRUE(ContainsDotDot("/a/.."));
  EXPECT_TRUE(ContainsDotDot("/a\\..\\b"));
  EXPECT_FALSE(ContainsDotDot("/a..b/c"));
  EXPECT_FALSE(ContainsDotDot("/...//"));
  EXPECT_FALSE(ContainsDotDot("/a/b"));
}

// Escaping works byte by byte: "é" is two bytes in UTF-8 and becomes %C3%A9. Slashes, ';' and '='
// are kept as they are.
TEST(EscapedPath, KeepsSafeBytes) {
  std::string out;
  AppendEscapedPath(out, "/a b/é/~x-y_z.html;p=1");
  EXPECT_EQ(out, "/a%20b/%C3%A9/~x-y_z.html;p=1");
}

TEST(ByteRange, Parse) {
  using R = RangeResult;
  struct Case {
    const char* header;
    std::int64_t size;
    // Ok with no ranges is the answer to an empty header. NoOverlap means the header is well
    // formed but none of its ranges reaches the content; Invalid means the syntax or a number was
    // refused, including one too large for 64 bits.
    R result;
    // The end in a header is inclusive, so "0-9" has length 10. With size 100, "-10" counts back
    // from the end to start 90, and "50-500" is clipped to length 50. A range that misses the
    // content is dropped if another one fits.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // start, length
  } cases[] = {
      {"", 100, R::Ok, {}},
      {"bytes=0-9", 100, R::Ok, {{0, 10}}},
      {"bytes=90-", 100, R::Ok, {{90, 10}}},
      {"bytes=-10", 100, R::Ok, {{90, 10}}},
      {"bytes=-500", 100, R::Ok, {{0, 100}}},
      {"bytes=50-500", 100, R::Ok, {{50, 50}}},
      {"bytes=0-0, 5-6 ,-1", 100, R::Ok, {{0, 1}, {5, 2}, {99, 1}}},
      {"bytes=0-1,,2-3", 100, R::Ok, {{0, 2}, {2, 2}}},
      {"bytes=100-", 100, R::NoOverlap, {}},
      {"bytes=200-300", 100, R::NoOverlap, {}},
      {"bytes=200-300,0-1", 100, R::Ok, {{0, 2}}},
      {"bytes=-0", 100, R::NoOverlap, {}},
      {"bytes=0-1", 0, R::NoOverlap, {}},
      {"bytes=5-1", 100, R::Invalid, {}},
      {"bytes=a-b", 100, R::Invalid, {}},
      {"bytes=1", 100, R::Invalid, {}},
      {"bytes=-", 100, R::Invalid, {}},
      {"bytes=--1", 100, R::Invalid, {}},
      {"bytes=+1-2", 100, R::Invalid, {}},
      {"items=0-1", 100, R::Invalid, {}},
      {"bytes=99999999999999999999-", 100, R::Invalid, {}},
  };
  for (const Case& c : cases) {
    std::vector<ByteRange> ranges;
    EXPECT_EQ(ParseRange(c.header, c.size, ranges), c.result) << c.header;
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    for (const ByteRange& r : ranges)
      got.emplace_back(r.start, r.length);
    // Ranges are compared for Ok alone; the empty lists in the other rows promise nothing about
    // the output after a refusal.
    if (c.result == R::Ok) {
      EXPECT_EQ(got, c.ranges) << c.header;
    }
  }
}

TEST(ClientIP, TrustsEveryProxy) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> headers;
    const char* expected;
  } cases[] = {
      {{}, "192.0.2.1"},
      {{{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}}, "203.0.113.7"},
      {{{"X-Forwarded-For", " 203.0.113.7 "}}, "203.0.113.7"},
      {{{"X-Forwarded-For", "2001:db8::1"}}, "2001:db8::1"},
      {{{"X-Forwarded-For", "not-an-address"}}, "192.0.2.1"},
      {{{"X-Forwarded-For", "203.0.113.7, junk"}}, "192.0.2.1"},
      {{{"X-Forwarded-For", "junk"}, {"X-Real-IP", "198.51.100.2"}}, "198.51.100.2"},
      {{{"X-Real-IP", "198.51.100.2"}}, "198.51.100.2"},
      {{{"X-Forwarded-For", "203.0.113.7"}, {"X-Real-IP", "198.51.100.2"}}, "203.0.113.7"},
      {{{"X-Forwarded-For", "01.2.3.4"}}, "192.0.2.1"},
      {{{"X-Forwarded-For", "1.2.3.4.5"}}, "192.0.2.1"},
      {{{"X-Forwarded-For", ""}}, "192.0.2.1"},
      {{{"X-Forwarded-For", "1.2.3.4,"}}, "192.0.2.1"},
  };
  for (const Case& c : cases) {
    Headers headers;
    for (auto [name, value] : c.headers)
      headers.Add(name, value);
    EXPECT_EQ(ClientIPFrom(headers, "192.0.2.1"), c.expected);
  }
}

TEST(ContentType, ByExtensionAndSniffing) {
  EXPECT_EQ(TypeByExtension("app.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(TypeByExtension("/static/js/main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(TypeByExtension("index.html"), "text/html; charset=utf-8");
  // The dot belongs to the directory, so the last element has no extension and the result is
  // empty, as it is for an unknown one.
  EXPECT_EQ(TypeByExtension("a.dir/noext"), "");
  EXPECT_EQ(TypeByExtension("data.unknownext"), "");

  struct Case {
    // A std::string rather than a pointer, because the RIFF sample contains zero bytes. Its
    // explicit length of 16 keeps them; otherwise the text would end after "RIFF".
    std::string head;
    const char* type;
  } cases[] = {
      {"  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<p>hello", "text/html; charset=utf-8"},
      {"<pre", "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"\x89PNG\r\n\x1A\nrest", "image/png"},
      {"GIF89a...", "image/gif"},
      {"%PDF-1.7", "application/pdf"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"plain words\n", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {std::string("\x01\x02\x03", 3), "application/octet-stream"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DetectContentType(c.head), c.type) << c.head;
}

TEST(AccessLine, Layout) {
  AccessLogParams p;
  // The civil fields are printed as given, whatever the 3600 passed with them.
  p.timeStamp = timeutil::ZonedTime::FromCivil({2025, 3, 4, 5, 6, 7, 0}, 3600);
  // Prints as "12.5µs", six code points but seven bytes in UTF-8, so the 13-column field needs
  // seven spaces. Padding by bytes would give only six.
  p.latency = 12500ns;
  p.statusCode = 200;
  p.clientIP = "127.0.0.1";
  p.method = "GET";
  p.path = "/health";
  std::string plain;
  AppendDefaultAccessLine(plain, p, false);
  // Latency right-aligned in 13 columns counted in code points, client IP in 15, method
  // left-aligned in 7.
  EXPECT_EQ(plain, "[web] 2025/03/04 - 05:06:07 | 200 | " + std::string(7, ' ') + "12.5\u00B5s | " +
                       std::string(6, ' ') + "127.0.0.1 | GET" + std::string(4, ' ') +
                       "  \"/health\"\n");

  // The same parameters are reused: the time, path and client address set above carry over into
  // the second line.
  p.statusCode = 404;
  p.method = "DELETE";
  p.rawQuery = "a=1";
  p.latency = 61500ms;  // above a minute: whole seconds
  RequestContext ctx;
  ctx.AddError("write: broken pipe");
  ctx.AddError("second");
  // Errors collected in the context follow the request line, one per line and numbered from 01.
  // The line holds "1m1s" for 61.5 seconds because the fraction is cut off, not rounded.
  p.ctx = &ctx;
  std::string coloured;
  AppendDefaultAccessLine(coloured, p, true);
  EXPECT_EQ(coloured, "[web] 2025/03/04 - 05:06:07 |\x1b[90;43m 404 \x1b[0m| " +
                          std::string(9, ' ') + "1m1s | " + std::string(6, ' ') +
                          "127.0.0.1 |\x1b[97;41m DELETE  \x1b[0m \"/health?a=1\"\n"
                          "Error #01: write: broken pipe\nError #02: second\n");
}

}  // namespace
}  // namespace quorrel::web
