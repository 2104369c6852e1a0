// The front end's assets as the real service sends them: the precompressed brotli and gzip copies
// to clients that accept them, the file itself to the rest, and the cache lifetimes of the assets
// and of the page.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/http/api_server.hpp"

namespace quorrel {
namespace {

using test_support::ApiServer;
using test_support::HttpClient;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The lifetime is 365 days in seconds, and "immutable" tells browsers not to revalidate even on
// reload. It therefore suits only names that change with their content.
constexpr const char* kImmutable = "public, max-age=31536000, immutable";

// The 16 added to the window bits selects the gzip wrapper instead of zlib's own. The same input
// gives the same bytes each time, which the HEAD test relies on when it compresses the script
// again to learn the expected Content-Length.
std::string gzipped(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // deflate is called once with Z_FINISH, which returns Z_STREAM_END only if the whole output
  // fits, so the buffer is sized for the worst case and cut down afterwards.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  // zlib's input pointer is not const, but deflate only reads through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Gives a value only for one complete gzip stream that uses up all the input; damaged, cut-off or
// empty data gives nullopt.
std::optional<std::string> gunzipped(const std::string& data) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  int status = Z_OK;
  // Z_OK means there may be more to do. With cut-off input, inflate can make no progress and
  // returns Z_BUF_ERROR, which ends the loop instead of spinning.
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    // avail_out is the unused part of the chunk: with 9000 bytes left of 16384, the first 7384 are
    // appended.
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  inflateEnd(&z);
  // Leftover input means extra bytes after the stream, which counts as a failure too.
  if (status != Z_STREAM_END || z.avail_in != 0) return std::nullopt;
  return out;
}

std::string brotlied(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  // Goes in as the capacity of the buffer and comes back as the number of bytes written.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    data.size(), reinterpret_cast<const uint8_t*>(data.data()),
                                    &size, reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The brotli counterpart of gunzipped, with the same rule: one complete stream and nothing after
// it.
std::optional<std::string> unbrotlied(const std::string& data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t availableIn = data.size();
  const uint8_t* in = reinterpret_cast<const uint8_t*>(data.data());
  std::string out;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The starting value only lets the loop begin. All the input is passed from the start, so a
  // result asking for more input means the data was cut off; the loop ends and the check below
  // returns nullopt.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t chunk[16384];
    std::size_t availableOut = sizeof chunk;
    uint8_t* next = chunk;
    result = BrotliDecoderDecompressStream(state, &availableIn, &in, &availableOut, &next, nullptr);
    out.append(reinterpret_cast<char*>(chunk), sizeof chunk - availableOut);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || availableIn != 0) return std::nullopt;
  return out;
}

// An unknown coding gives nullopt, so a test fails on it instead of comparing encoded bytes with
// the original.
std::optional<std::string> decoded(const std::string& coding, const std::string& body) {
  if (coding.empty()) return body;
  if (coding == "br") return unbrotlied(body);
  if (coding == "gzip") return gunzipped(body);
  return std::nullopt;
}

// Stored without compressed copies, so it is expected without Content-Encoding even for clients
// that accept both codings.
const std::string kPage =
    "<!doctype html><title>Quorrel</title><script src=/static/app-Ab1_-cD2.js>";

// 200 nearly equal lines, 7090 bytes in all, compress well enough for the "smaller than the file"
// checks. The text is the same on each call, so tests can rebuild it to compare with what the
// server got.
std::string appScript() {
  std::string script;
  for (int i = 0; i < 200; ++i)
    script += "console.log('line " + std::to_string(i) + " of the app');\n";
  return script;
}

// One file for each situation: the script has both copies, the style sheet only gzip, and the rest
// none. The hash of the script contains "_" and "-" itself. not-hashed.js has a dash followed by
// six letters, which must not be taken for a hash.
ApiServer::Options withCompressedAssets() {
  ApiServer::Options options;
  const std::string app = appScript();
  const std::string style = "body { color: black; }\n";
  // Written in the order of their names: each copy after its file, as a build makes them.
  options.files = {{"frontend/build/index.html", kPage},
                   {"frontend/build/static/app-Ab1_-cD2.js", app},
                   {"frontend/build/static/app-Ab1_-cD2.js.br", brotlied(app)},
                   {"frontend/build/static/app-Ab1_-cD2.js.gz", gzipped(app)},
                   {"frontend/build/static/gzip-only-Zz9Yy8Xx.css", style},
                   {"frontend/build/static/gzip-only-Zz9Yy8Xx.css.gz", gzipped(style)},
                   {"frontend/build/static/plain-Pp0Qq1Rr.svg", "<svg/>"},
                   {"frontend/build/static/icon.svg", "<svg/>"},
                   {"frontend/build/static/not-hashed.js", "1;"}};
  return options;
}

// The tests send only GET and HEAD requests, so sharing one process lets none of them change what
// another sees.
class StaticAssetsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ApiServer(withCompressedAssets()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static ApiServer* server_;
};

ApiServer* StaticAssetsE2E::server_ = nullptr;

// The rules behind the table: the highest q wins and brotli wins a tie; q=0 rules a coding out;
// "*" stands for codings not named; names ignore case; an entry with an unreadable q is passed
// over, so "br;q=bogus, gzip;q=0.001" gives gzip.
TEST_F(StaticAssetsE2E, EachClientGetsTheFormItAcceptsAndTheSameBytesAfterDecoding) {
  const std::string app = appScript();
  struct Case {
    const char* target;
    const char* acceptEncoding;  // nullptr: no header
    const char* coding;          // the Content-Encoding expected, "" for none
    // True whenever the file has a copy, even if this client gets the file itself. The style sheet
    // asked for with "br" is sent plain, yet a cache must know that another client may get gzip.
    bool vary;
  } cases[] = {
      {"/static/app-Ab1_-cD2.js", nullptr, "", true},
      {"/static/app-Ab1_-cD2.js", "gzip, deflate, br", "br", true},
      {"/static/app-Ab1_-cD2.js", "br", "br", true},
      {"/static/app-Ab1_-cD2.js", "gzip", "gzip", true},
      {"/static/app-Ab1_-cD2.js", "GZIP", "gzip", true},
      {"/static/app-Ab1_-cD2.js", "br;q=0.5, gzip", "gzip", true},
      {"/static/app-Ab1_-cD2.js", "br;q=0, gzip;q=0", "", true},
      {"/static/app-Ab1_-cD2.js", "*", "br", true},
      {"/static/app-Ab1_-cD2.js", "gzip;q=0.2, *;q=0.1", "gzip", true},
      {"/static/app-Ab1_-cD2.js", "identity", "", true},
      {"/static/app-Ab1_-cD2.js", "zstd, compress", "", true},
      {"/static/app-Ab1_-cD2.js", "br;q=bogus, gzip;q=0.001", "gzip", true},
      {"/static/gzip-only-Zz9Yy8Xx.css", "br", "", true},
      {"/static/gzip-only-Zz9Yy8Xx.css", "br, gzip", "gzip", true},
      {"/static/plain-Pp0Qq1Rr.svg", "br, gzip", "", false},
  };
  HttpClient client(server_->Port());
  for (const Case& c : cases) {
    Headers headers;
    if (c.acceptEncoding) headers.emplace_back("Accept-Encoding", c.acceptEncoding);
    const std::string shown =
        std::string(c.target) + " with " + (c.acceptEncoding ? c.acceptEncoding : "<none>");
    auto r = client.Request("GET", c.target, headers);
    ASSERT_TRUE(r) << shown;
    ASSERT_EQ(r->status, 200) << shown;
    EXPECT_EQ(r->Header("Content-Encoding"), c.coding) << shown;
    // Comparing the value with "" cannot tell a missing header from an empty one, so presence is
    // checked separately.
    EXPECT_EQ(r->HasHeader("Content-Encoding"), *c.coding != '\0') << shown;
    // The length is that of the bytes sent, compressed or not, not of the decoded file.
    EXPECT_EQ(r->Header("Content-Length"), std::to_string(r->body.size())) << shown;
    EXPECT_EQ(r->Header("Cache-Control"), kImmutable) << shown;
    EXPECT_EQ(r->Header("Vary"), c.vary ? "Accept-Encoding" : "") << shown;
    const std::string type = r->Header("Content-Type");
    // Position 0 means the type starts with the text. For other files the text is empty, which is
    // found at 0 in any string, so their type is not checked.
    EXPECT_EQ(type.find(std::string(c.target).ends_with(".js") ? "text/javascript" : ""), 0u)
        << shown << ": " << type;
    auto plain = decoded(c.coding, r->body);
    ASSERT_TRUE(plain) << shown;
    // Only the script is compared byte for byte; for the other files it is enough that the body
    // decodes.
    if (std::string(c.target) == "/static/app-Ab1_-cD2.js") {
      EXPECT_EQ(*plain, app) << shown;
      if (*c.coding != '\0') {
        EXPECT_LT(r->body.size(), app.size()) << shown;
      }
    }
  }
}

// The two full responses fetched first are the references that the partial ones are compared with.
TEST_F(StaticAssetsE2E, RangesHeadAndRevalidationFollowTheFormSent) {
  HttpClient client(server_->Port());
  auto br = client.Request("GET", "/static/app-Ab1_-cD2.js", {{"Accept-Encoding", "br"}});
  auto plain = client.Request("GET", "/static/app-Ab1_-cD2.js");
  ASSERT_TRUE(br && plain);
  const std::string modified = plain->Header("Last-Modified");
  ASSERT_FALSE(modified.empty());
  // Both forms carry one date, so a client can revalidate with it whichever form it holds; the 304
  // check below sends the date of the plain form while asking for brotli.
  EXPECT_EQ(br->Header("Last-Modified"), modified);

  // A range counts bytes of the form sent.
  auto part = client.Request("GET", "/static/app-Ab1_-cD2.js",
                             {{"Accept-Encoding", "br"}, {"Range", "bytes=0-9"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->Header("Content-Encoding"), "br");
  // Range ends are inclusive, so 0-9 is ten bytes. The total in Content-Range is the compressed
  // size, not the script's 7090 bytes.
  EXPECT_EQ(part->body, br->body.substr(0, 10));
  EXPECT_EQ(part->Header("Content-Range"), "bytes 0-9/" + std::to_string(br->body.size()));
  auto plainPart = client.Request("GET", "/static/app-Ab1_-cD2.js", {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(plainPart);
  EXPECT_EQ(plainPart->status, 206);
  EXPECT_FALSE(plainPart->HasHeader("Content-Encoding"));
  EXPECT_EQ(plainPart->body, plain->body.substr(0, 10));

  // A range past the end is refused in plain text, without a Content-Encoding.
  auto outside = client.Request("GET", "/static/app-Ab1_-cD2.js",
                                {{"Accept-Encoding", "gzip"}, {"Range", "bytes=999999-"}});
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 416);
  EXPECT_FALSE(outside->HasHeader("Content-Encoding"));

  // HEAD: the same headers as GET, without the body.
  auto head = client.Request("HEAD", "/static/app-Ab1_-cD2.js", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Encoding"), "gzip");
  // Compressing the script again gives the size of the stored copy, because input and settings are
  // the same.
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(gzipped(appScript()).size()));
  EXPECT_TRUE(head->body.empty());

  auto unchanged = client.Request("GET", "/static/app-Ab1_-cD2.js",
                                  {{"Accept-Encoding", "br"}, {"If-Modified-Since", modified}});
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->status, 304);
  EXPECT_TRUE(unchanged->body.empty());
  // A 304 refreshes the headers of the stored response, so it has to repeat the lifetime and Vary.
  EXPECT_EQ(unchanged->Header("Cache-Control"), kImmutable);
  EXPECT_EQ(unchanged->Header("Vary"), "Accept-Encoding");
}

TEST_F(StaticAssetsE2E, OnlyNamesWithAContentHashAreKeptForGood) {
  HttpClient client(server_->Port());
  // The first element names std::pair so that the list has a type; the braces after it are
  // converted to that type.
  for (const auto& [target, cacheControl] : {std::pair{"/static/app-Ab1_-cD2.js", kImmutable},
                                             {"/static/plain-Pp0Qq1Rr.svg", kImmutable},
                                             {"/static/icon.svg", "no-cache"},
                                             {"/static/not-hashed.js", "no-cache"}}) {
    auto r = client.Request("GET", target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 200) << target;
    EXPECT_EQ(r->Header("Cache-Control"), cacheControl) << target;
  }
}

// Two of the paths have no file behind them, and the fallback must send the page with the same
// caching headers as "/". The page names the hashed script, so a stale copy would keep pointing to
// an old one.
TEST_F(StaticAssetsE2E, ThePageIsRevalidatedEveryTime) {
  HttpClient client(server_->Port());
  for (const char* target : {"/", "/counters/7", "/no/such/page"}) {
    auto r = client.Request("GET", target, {{"Accept-Encoding", "gzip, br"}});
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 200) << target;
    EXPECT_EQ(r->body, kPage) << target;
    EXPECT_EQ(r->Header("Cache-Control"), "no-cache") << target;
    EXPECT_FALSE(r->HasHeader("Content-Encoding")) << target;
    // Sends back the date just received, so an unchanged page costs a 304 without a body.
    auto again = client.Request("GET", target, {{"If-Modified-Since", r->Header("Last-Modified")}});
    ASSERT_TRUE(again) << target;
    EXPECT_EQ(again->status, 304) << target;
    EXPECT_EQ(again->Header("Cache-Control"), "no-cache") << target;
  }
}

// The copies that the front-end build itself wrote, served by the service from that build.
TEST(FrontEndBuildAssets, CompressedCopiesDecodeToTheirFiles) {
  const std::filesystem::path build =
      std::filesystem::path(QUORREL_SOURCE_DIR) / "frontend" / "build";
  // The build is optional, so without it the test is skipped, not failed.
  if (!std::filesystem::exists(build / "index.html"))
    GTEST_SKIP() << "no front-end build in " << build;
  // Binary mode keeps the compressed bytes as they are. A file that cannot be opened gives an
  // empty string, not an error.
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  ApiServer::Options options;
  options.files["frontend/build/index.html"] = read(build / "index.html");
  std::vector<std::string> assets;
  // Looks only at the top level of the directory. Every file goes to the server, but only the
  // originals are listed for requests, as the copies are reached through Accept-Encoding.
  for (const auto& entry : std::filesystem::directory_iterator(build / "static")) {
    const std::string name = entry.path().filename().string();
    options.files["frontend/build/static/" + name] = read(entry.path());
    if (!name.ends_with(".br") && !name.ends_with(".gz")) assets.push_back(name);
  }
  // Without this, an empty directory would skip the loop below and check nothing there.
  ASSERT_FALSE(assets.empty());
  ApiServer server(std::move(options));
  HttpClient client(server.Port());
  int compressedScripts = 0;
  for (const std::string& name : assets) {
    const std::string original = read(build / "static" / name);
    const bool text = name.ends_with(".js") || name.ends_with(".css") || name.ends_with(".svg");
    // The bundle's scripts and style sheets carry a content hash; files copied as they are
    // (the icon, the manifest) do not.
    const bool hashed = name.ends_with(".js") || name.ends_with(".css");
    if (text) {
      // Every script, style sheet and icon of the build has both copies, and each is smaller.
      EXPECT_TRUE(std::filesystem::exists(build / "static" / (name + ".br"))) << name;
      EXPECT_TRUE(std::filesystem::exists(build / "static" / (name + ".gz"))) << name;
    }
    // Each asset is requested plain, then as brotli, then as gzip; the empty string stands for
    // sending no header.
    for (const char* coding : {"", "br", "gzip"}) {
      Headers headers;
      if (*coding != '\0') headers.emplace_back("Accept-Encoding", coding);
      auto r = client.Request("GET", "/static/" + name, headers);
      ASSERT_TRUE(r) << name;
      ASSERT_EQ(r->status, 200) << name;
      EXPECT_EQ(r->Header("Cache-Control"), hashed ? kImmutable : "no-cache") << name;
      const std::string sent = r->Header("Content-Encoding");
      // A text file must come in exactly the coding asked for. Other files may come in any form
      // that decodes to the original.
      if (text) {
        EXPECT_EQ(sent, coding) << name;
      }
      auto plain = decoded(sent, r->body);
      ASSERT_TRUE(plain) << name << " " << sent;
      EXPECT_EQ(*plain, original) << name << " " << sent;
      if (!sent.empty()) {
        EXPECT_LT(r->body.size(), original.size()) << name << " " << sent;
        if (name.ends_with(".js")) ++compressedScripts;
      }
    }
  }
  // A script counts once for each coding, so one with both copies adds two. Zero would mean that
  // no compressed script was ever compared.
  EXPECT_GT(compressedScripts, 0);
}

}  // namespace
}  // namespace quorrel
