/*
 * Exercises static file serving with HTTP requests to a running server: which file answers a
 * target, when a redirect is sent instead, and how dates, conditions and byte ranges change the
 * reply. Each test works on its own directory tree, laid out by SetUp; serve() starts a server on
 * that tree, and a client then talks to its port. The files are all stamped with one modification
 * time, so Last-Modified and the condition headers can be compared exactly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/timeutil/http_date.hpp"
#include "platform/web/static_files.hpp"
#include "tests/support/http/http_client.hpp"
#include "tests/support/http/test_server.hpp"

namespace quorrel::web {
namespace {

using boost::asio::awaitable;
using test_support::HttpClient;
using testing::TestServer;

constexpr std::int64_t kModified = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

// Lets a table write a date inline as an offset from kModified: httpDate(kModified + 60) is the
// same day at 22:14:20 GMT.
std::string httpDate(std::int64_t t) {
  std::string out;
  timeutil::AppendHTTPDate(out, t);
  return out;
}

// A front-end build: index.html, static/app.js, static/data (no extension), a directory with an
// index page, one without, and a secret file beside the build.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array. The unique
    // directory keeps tests that run at the same time apart.
    char pattern[] = "/tmp/quorrel-static-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    write("build/index.html", "<!doctype html><title>app</title>");
    write("build/static/app.js", "console.log(1);\n");
    write("build/static/data", "0123456789");
    write("build/static/docs/index.html", "<p>docs</p>");
    std::filesystem::create_directories(root_ + "/build/static/empty");
    write("secret.txt", "do not serve");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write(const std::string& relative, const std::string& content) {
    std::filesystem::path path = root_ + "/" + relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement. The time stamp must
    // come after that, since a later write would move the modification time to now.
    std::ofstream(path) << content;
    // HTTP dates count whole seconds, so the microseconds are zero and a date made from kModified
    // matches exactly.
    timeval times[2] = {{kModified, 0}, {kModified, 0}};
    ::utimes(path.c_str(), times);
  }

  std::unique_ptr<TestServer> serve(bool withIndex = true) {
    std::string build = root_ + "/build";
    // The routes below are registered either way, so without the page they name a file that does
    // not exist.
    if (!withIndex) std::filesystem::remove(build + "/index.html");
    // The path is captured by copy because the fallback handler runs for later requests, when this
    // function's local is gone.
    return std::make_unique<TestServer>([build](Engine& e) {
      e.Static("/static", build + "/static");
      e.StaticFile("/", build + "/index.html");
      e.NoRoute({[build](RequestContext& ctx) -> awaitable<void> {
        ServeFile(ctx, build + "/index.html");
        co_return;
      }});
    });
  }

  std::string root_;
};

// Redirects are relative: "docs/" resolved against /static/docs gives /static/docs/, and a query
// is kept, as in "./?x=1". A missing file under /static falls through to the front-end page with
// status 200, while a directory without an index page answers 404 with an empty listing. /static/
// does hold files, but the expected body names none of them. Dot-dot segments, plain or
// percent-encoded, are refused with 400 even where the path would stay harmless, as in /x/../y.
TEST_F(StaticFiles, ServesFilesWithTypesDatesAndRedirects) {
  auto server = serve();
  // The table keeps page.c_str(), so this string must outlive the cases and stay unchanged.
  const std::string page = "<!doctype html><title>app</title>";
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;         // nullptr: not checked
    const char* contentType;  // nullptr: not checked
    const char* location;     // nullptr: none expected
  } cases[] = {
      {"GET", "/static/app.js", 200, "console.log(1);\n", "text/javascript; charset=utf-8",
       nullptr},
      {"GET", "/static/data", 200, "0123456789", "text/plain; charset=utf-8", nullptr},
      {"GET", "/", 200, page.c_str(), "text/html; charset=utf-8", nullptr},
      {"POST", "/anything/else", 200, page.c_str(), "text/html; charset=utf-8", nullptr},
      {"GET", "/static/missing.js", 200, page.c_str(), nullptr, nullptr},
      {"GET", "/static/docs", 301, nullptr, nullptr, "docs/"},
      {"GET", "/static/docs/", 200, "<p>docs</p>", "text/html; charset=utf-8", nullptr},
      {"GET", "/static/docs/index.html", 301, nullptr, nullptr, "./"},
      {"GET", "/static/app.js/", 301, nullptr, nullptr, "../app.js"},
      {"GET", "/static/empty/", 404, "<pre>\n</pre>\n", "text/html; charset=utf-8", nullptr},
      {"GET", "/static/", 404, "<pre>\n</pre>\n", nullptr, nullptr},
      {"GET", "/index.html", 301, nullptr, nullptr, "./"},
      {"GET", "/a/b/index.html?x=1", 301, nullptr, nullptr, "./?x=1"},
      {"GET", "/static/../../secret.txt", 400, "invalid URL path\n", "text/plain; charset=utf-8",
       nullptr},
      {"GET", "/static/%2e%2e/%2e%2e/secret.txt", 400, "invalid URL path\n", nullptr, nullptr},
      {"GET", "/x/../y", 400, "invalid URL path\n", nullptr, nullptr},
      {"GET", "/static/app.js%00.png", 200, page.c_str(), nullptr, nullptr},
  };
  HttpClient client(server->Port());
  for (const Case& c : cases) {
    auto r = client.Request(c.method, c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target;
    if (c.body) {
      EXPECT_EQ(r->body, c.body) << c.target;
    }
    if (c.contentType) {
      EXPECT_EQ(r->Header("Content-Type"), c.contentType) << c.target;
    }
    if (c.location) {
      EXPECT_EQ(r->Header("Location"), c.location) << c.target;
    } else {
      EXPECT_FALSE(r->HasHeader("Location")) << c.target;
    }
    // Whichever route answered, a 200 here carries a file stamped by write(), so one date fits all
    // of them.
    if (c.status == 200) {
      EXPECT_EQ(r->Header("Last-Modified"), httpDate(kModified)) << c.target;
      EXPECT_EQ(r->Header("Accept-Ranges"), "bytes") << c.target;
    }
  }
}

// The root route, the fallback for a missing static file and the fallback for an unknown path all
// end at the deleted page. Each must give the plain 404 text, not an empty 200.
TEST_F(StaticFiles, MissingFrontEndPage) {
  auto server = serve(false);
  HttpClient client(server->Port());
  for (const char* target : {"/", "/static/missing.js", "/api/v1/nothing"}) {
    auto r = client.Request("GET", target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 404) << target;
    EXPECT_EQ(r->body, "404 page not found\n") << target;
    EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
  }
}

// If-None-Match outranks If-Modified-Since: the tag "abc" does not match, so the reply is 200
// although the date alone would give 304. In the same way If-Match "*" holds and the older
// If-Unmodified-Since, which alone gives 412, is passed over. A date that cannot be parsed counts
// as no condition.
TEST_F(StaticFiles, ConditionalRequests) {
  auto server = serve();
  struct Case {
    const char* method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"GET", {{"If-Modified-Since", httpDate(kModified)}}, 304},
      {"GET", {{"If-Modified-Since", httpDate(kModified + 60)}}, 304},
      {"GET", {{"If-Modified-Since", httpDate(kModified - 1)}}, 200},
      {"GET", {{"If-Modified-Since", "not a date"}}, 200},
      {"HEAD", {{"If-Modified-Since", httpDate(kModified)}}, 304},
      {"GET", {{"If-Unmodified-Since", httpDate(kModified - 1)}}, 412},
      {"GET", {{"If-Unmodified-Since", httpDate(kModified)}}, 200},
      {"GET", {{"If-None-Match", "*"}}, 304},
      {"GET", {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", httpDate(kModified)}}, 200},
      {"GET", {{"If-Match", "\"abc\""}}, 412},
      {"GET", {{"If-Match", "*"}, {"If-Unmodified-Since", httpDate(kModified - 1)}}, 200},
  };
  HttpClient client(server->Port());
  for (const Case& c : cases) {
    auto r = client.Request(c.method, "/static/app.js", c.headers);
    ASSERT_TRUE(r);
    // The message reads headers[0], so each case needs at least one header.
    EXPECT_EQ(r->status, c.status)
        << c.method << " " << c.headers[0].first << ": " << c.headers[0].second;
    if (c.status == 304) {
      EXPECT_FALSE(r->HasHeader("Content-Type"));
      EXPECT_FALSE(r->HasHeader("Content-Length"));
      EXPECT_EQ(r->Header("Last-Modified"), httpDate(kModified));
    }
  }
}

// Each byte of the file is its own offset, so a body shows which offsets were sent. Ranges include
// both ends: 2-5 is four bytes, -3 is the last three, and 5-100 is cut at 9. A start of 10 lies
// past the last byte and gives 416. If-Range keeps the range only when its date equals the file's;
// otherwise the whole file comes back with 200.
TEST_F(StaticFiles, ByteRanges) {
  auto server = serve();
  HttpClient client(server->Port());
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {{{"Range", "bytes=2-5"}}, 206, "2345", "bytes 2-5/10"},
      {{{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
      {{{"Range", "bytes=8-"}}, 206, "89", "bytes 8-9/10"},
      {{{"Range", "bytes=5-100"}}, 206, "56789", "bytes 5-9/10"},
      {{{"Range", "bytes=10-"}}, 416, "invalid range: failed to overlap\n", "bytes */10"},
      {{{"Range", "bytes=x"}}, 416, "invalid range\n", "bytes */10"},
      {{{"Range", "bytes=0-5,0-5"}}, 200, "0123456789", nullptr},  // more than the whole
      {{{"Range", "bytes=2-5"}, {"If-Range", httpDate(kModified)}}, 206, "2345", "bytes 2-5/10"},
      {{{"Range", "bytes=2-5"}, {"If-Range", httpDate(kModified - 5)}}, 200, "0123456789", nullptr},
      {{{"Range", "bytes=2-5"}, {"If-Range", "\"etag\""}}, 200, "0123456789", nullptr},
  };
  for (const Case& c : cases) {
    auto r = client.Request("GET", "/static/data", c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.headers[0].second;
    EXPECT_EQ(r->body, c.body) << c.headers[0].second;
    if (c.contentRange) {
      EXPECT_EQ(r->Header("Content-Range"), c.contentRange) << c.headers[0].second;
    } else {
      EXPECT_FALSE(r->HasHeader("Content-Range"));
    }
  }

  // Two ranges of 2 and 3 bytes together stay below the file's 10, so they are sent as separate
  // parts, unlike 0-5,0-5 above, which adds up to 12.
  auto r = client.Request("GET", "/static/data", {{"Range", "bytes=0-1,7-"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  const std::string type = r->Header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  // This must stop the test on a mismatch: the next substr throws if the type is shorter than the
  // prefix.
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  const std::string boundary = type.substr(prefix.size());
  ASSERT_FALSE(boundary.empty());
  EXPECT_EQ(r->body, "--" + boundary +
                         "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; "
                         "charset=utf-8\r\n\r\n01\r\n--" +
                         boundary +
                         "\r\nContent-Range: bytes 7-9/10\r\nContent-Type: text/plain; "
                         "charset=utf-8\r\n\r\n789\r\n--" +
                         boundary + "--\r\n");
  // The length counts the delimiters and part headers too, not just the five bytes of file data.
  EXPECT_EQ(r->Header("Content-Length"), std::to_string(r->body.size()));

  // HEAD: the same headers, no body.
  r = client.Request("HEAD", "/static/data", {{"Range", "bytes=2-5"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->Header("Content-Length"), "4");
  EXPECT_EQ(r->body, "");
  // The same client must still read a whole file after a HEAD reply that announced 4 bytes and
  // sent none.
  r = client.Request("GET", "/static/data");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "0123456789");
}

TEST_F(StaticFiles, LargeFilesStreamWhole) {
  std::string big(300000, '\0');
  // The repeating alphabet makes a lost or swapped piece visible, which a file of equal bytes
  // would hide.
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>('a' + i % 26);
  write("build/static/big.txt", big);
  auto server = serve();
  HttpClient client(server->Port());
  auto r = client.Request("GET", "/static/big.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, big);
  // Ten bytes, from 'e' to 'n', as 100000 % 26 is 4.
  r = client.Request("GET", "/static/big.txt", {{"Range", "bytes=100000-100009"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, big.substr(100000, 10));
}

}  // namespace
}  // namespace quorrel::web
