/*
 * Checks a metrics scrape from the negotiation of a content coding to the bytes of the answer.
 * NegotiateEncoding picks the coding, Gzip and Zstd compress, and the handler from
 * NewScrapeHandler gathers a registry and answers in text form. The helpers gunzip and unzstd undo
 * the compression by calling zlib and libzstd directly, so bodies are judged by those libraries.
 * The handler keeps metrics about itself in the registry it serves, so the order of scrapes within
 * a test decides the numbers expected.
 */
#include "platform/prometheus/scrape_handler.hpp"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include "platform/prometheus/metrics.hpp"
#include "platform/prometheus/negotiation.hpp"

namespace quorrel::prometheus {
namespace {

// Inflates in a single call into a buffer of 1 MiB, so a longer text would fail the Z_STREAM_END
// check.
std::string gunzip(const std::string& data) {
  z_stream stream{};
  // 15 is the largest window size, and adding 16 makes zlib take the gzip wrapper only; a bare
  // deflate stream would then fail in inflate.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  // total_out is the number of bytes written; what follows in the buffer is padding.
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

TEST(NegotiateEncoding, FollowsCodingsAndQualities) {
  using enum ContentEncoding;
  struct Case {
    const char* header;
    ContentEncoding encoding;
  };
  // The higher quality of gzip and zstd wins, and a missing q counts as 1: in "gzip;q=0.5, zstd"
  // the 0.5 loses to 1. Identity is the fallback and does not compete, so "identity;q=1, *;q=0.1"
  // still gives gzip. A coding listed by name ignores "*": in "*;q=0.3, zstd;q=0.2" gzip takes 0.3
  // from the star and beats zstd's own 0.2.
  const Case cases[] = {
      {"", Identity},
      {"gzip", Gzip},
      {"GZip", Gzip},
      {"x-gzip", Gzip},
      {"deflate, gzip;q=0.5", Gzip},
      {"gzip;q=0", Identity},
      {"gzip; q=0.000", Identity},
      {"gzip;q=0.001", Gzip},
      {"gzip;Q=1.0", Gzip},
      {"gzip;q=2", Identity},  // not a quality value
      {"gzip;q=", Identity},
      {"gzip;q=0.5x", Identity},
      {"br, deflate", Identity},
      {"zstd", Zstd},
      {"gzip, zstd", Gzip},  // a tie goes to gzip
      {"gzip;q=0.5, zstd", Zstd},
      {"gzip, zstd;q=0.9", Gzip},
      {"zstd;q=0, gzip;q=0.1", Gzip},
      {"*", Gzip},
      {"*;q=0", Identity},
      {"*, gzip;q=0", Zstd},  // gzip refused by name, zstd through "*"
      {"*;q=0.3, zstd;q=0.2", Gzip},
      {"identity;q=1, *;q=0.1", Gzip},
      {" , ,gzip ,", Gzip},
      {"gzip;level=9;q=0.8", Gzip},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NegotiateEncoding(c.header), c.encoding) << c.header;
}

// Relies on the frame header stating the content size, which sets the output buffer; a frame
// written without it fails the second check.
std::string unzstd(const std::string& data) {
  const unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
  EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
  EXPECT_NE(size, ZSTD_CONTENTSIZE_UNKNOWN);
  std::string out(size, '\0');
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), data.data(), data.size());
  // One integer carries either the byte count or an error code, and ZSTD_isError tells them apart.
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

TEST(Compression, RoundTrips) {
  std::string text;
  // A thousand similar lines, repetitive enough that the compressed form must come out smaller.
  for (int i = 0; i < 1000; ++i)
    text += "line " + std::to_string(i) + "\n";
  auto compressed = Gzip(text);
  ASSERT_TRUE(compressed.ok());
  EXPECT_LT(compressed->size(), text.size());
  EXPECT_EQ(gunzip(*compressed), text);
  // Empty input must still give a complete gzip stream, since gunzip insists on reaching its end.
  auto empty = Gzip("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(gunzip(*empty), "");

  auto zstd = Zstd(text);
  ASSERT_TRUE(zstd.ok());
  EXPECT_LT(zstd->size(), text.size());
  EXPECT_EQ(unzstd(*zstd), text);
  auto emptyZstd = Zstd("");
  ASSERT_TRUE(emptyZstd.ok());
  EXPECT_EQ(unzstd(*emptyZstd), "");
}

// One scrape through `handler`, asking for `acceptEncoding`.
web::Response scrape(const ScrapeHandler& handler, std::string acceptEncoding = "") {
  web::Request request;
  request.method = "GET";
  request.target = "/metrics";
  if (!acceptEncoding.empty()) request.headers.Add("Accept-Encoding", acceptEncoding);
  web::Response response;
  handler(request, response);
  return response;
}

TEST(ScrapeHandler, AnswersTheExpositionAndCountsItselfAfterwards) {
  Registry registry;
  // Without label names the vector has a single series, printed without braces as "hits_total 1".
  auto vec = NewCounterVec("hits_total", "Hits.", {});
  ASSERT_TRUE(vec.ok());
  registry.MustRegister(*vec);
  (*vec)->WithLabelValues({})->Inc();
  ScrapeHandler handler = NewScrapeHandler(registry);

  const web::Response first = scrape(handler);
  EXPECT_EQ(first.Status(), 200);
  EXPECT_EQ(first.Header().Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(first.Header().Get("Content-Encoding"), "");
  EXPECT_NE(first.Body().find("hits_total 1\n"), std::string::npos);
  // The scrape being answered is in flight and not yet counted.
  EXPECT_NE(first.Body().find("promhttp_metric_handler_requests_in_flight 1\n"), std::string::npos);
  // The three codes must be exposed at 0 before any request has ended with them.
  for (const char* code : {"200", "500", "503"}) {
    EXPECT_NE(first.Body().find(std::string("promhttp_metric_handler_requests_total{code=\"") +
                                code + "\"} 0\n"),
              std::string::npos)
        << code;
  }

  const web::Response second = scrape(handler, "gzip");
  EXPECT_EQ(second.Status(), 200);
  EXPECT_EQ(second.Header().Get("Content-Encoding"), "gzip");
  const std::string text = gunzip(second.Body());
  // Each scrape sees the ones finished before it and not itself: the second reads 1 here and the
  // third reads 2 below.
  EXPECT_NE(text.find("promhttp_metric_handler_requests_total{code=\"200\"} 1\n"),
            std::string::npos)
      << text;

  const web::Response third = scrape(handler, "zstd");
  EXPECT_EQ(third.Header().Get("Content-Encoding"), "zstd");
  EXPECT_NE(unzstd(third.Body()).find("promhttp_metric_handler_requests_total{code=\"200\"} 2\n"),
            std::string::npos);
}

// A collector that fails once the test says so.
class Switchable : public Collector {
 public:
  std::vector<std::string> FamilyNames() const override { return {"switch"}; }
  // Adds no family even on success; Gather accepts that, as declared families need not be
  // produced.
  base::Result<void> Collect(std::vector<FamilySnapshot>&) const override {
    if (failing) return base::Error::New("sensor unplugged");
    return {};
  }
  // Public so that a test can switch it between scrapes while the registry goes on using the same
  // object.
  bool failing = false;
};

TEST(ScrapeHandler, AFailedGatheringAnswers500AndCountsIt) {
  Registry registry;
  auto sw = std::make_shared<Switchable>();
  registry.MustRegister(sw);
  ScrapeHandler handler = NewScrapeHandler(registry);

  sw->failing = true;
  const web::Response failed = scrape(handler);
  EXPECT_EQ(failed.Status(), 500);
  EXPECT_EQ(failed.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  // The collector's own message is passed on behind a fixed prefix.
  EXPECT_EQ(failed.Body(), "error gathering metrics: sensor unplugged\n");

  sw->failing = false;
  const web::Response ok = scrape(handler);
  EXPECT_EQ(ok.Status(), 200);
  // The failure shows up only in the next scrape. The count for 200 is still 0 because this scrape
  // has not finished, and an in-flight value of 1 instead of 2 proves that the failed scrape
  // lowered the gauge again.
  EXPECT_NE(ok.Body().find("promhttp_metric_handler_requests_total{code=\"500\"} 1\n"),
            std::string::npos);
  EXPECT_NE(ok.Body().find("promhttp_metric_handler_requests_total{code=\"200\"} 0\n"),
            std::string::npos);
  EXPECT_NE(ok.Body().find("promhttp_metric_handler_requests_in_flight 1\n"), std::string::npos);
}

TEST(ScrapeHandlerDeathTest, ASecondHandlerOnOneRegistryIsFatal) {
  Registry registry;
  ScrapeHandler handler = NewScrapeHandler(registry);
  // The handler's own metric families already sit in the registry, so those of a second handler
  // clash with them.
  EXPECT_DEATH(NewScrapeHandler(registry), "duplicate");
}

}  // namespace
}  // namespace quorrel::prometheus
