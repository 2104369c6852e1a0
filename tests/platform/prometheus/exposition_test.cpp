/*
 * Checks the Prometheus text exposition from single numbers up to a whole scrape. Metric families
 * are built, registered and updated, then Gather takes snapshots and WriteText appends them to a
 * string that is compared with the expected output. The last test skips the registry and collects
 * straight from one family.
 */
#include "platform/prometheus/exposition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/prometheus/float_format.hpp"
#include "platform/prometheus/metrics.hpp"
#include "platform/prometheus/registry.hpp"

namespace quorrel::prometheus {
namespace {

TEST(FormatFloat, ShortestFormWithExponentOutsideMinusFourToFive) {
  struct Case {
    double value;
    const char* text;
  };
  // The exponent form starts below 1e-04 and from 1e+06 on, with at least two exponent digits:
  // 0.0001 and 100000 stay plain. The digits are the fewest that read back as the same double,
  // which is why 0.1 + 0.2 needs all seventeen.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.005, "0.005"},
      {0.025, "0.025"},
      {2.5, "2.5"},
      {10, "10"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {100000, "100000"},
      {1e6, "1e+06"},
      {123456789, "1.23456789e+08"},
      {1766300000.25, "1.76630000025e+09"},
      {-42.125, "-42.125"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatFloat(c.value), c.text) << c.text;
}

template <typename T>
std::shared_ptr<T> made(base::Result<std::shared_ptr<T>> result) {
  // An EXPECT is used because gtest's fatal ASSERT macros work only in functions returning void.
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().Message());
  return *result;
}

TEST(WriteText, FamiliesInNameOrderSeriesInLabelOrderEmptyFamiliesLeftOut) {
  Registry registry;
  auto requests =
      made(NewCounterVec("requests_total", "Requests.\nBy \\ path.", {"method", "path"}));
  auto latency = made(NewHistogramVec("latency_seconds", "Latency.", {"path"}, {0.5, 1, 2.5}));
  auto idle = made(NewCounterVec("idle_total", "Never touched.", {"x"}));
  auto temperature = made(NewGaugeVec("a_temperature", "Plain gauge.", {}));
  // The list names the base type because the four pointers have different types. They are
  // registered out of name order, so the sorted output cannot come from registration order.
  for (const auto& c : std::initializer_list<std::shared_ptr<const Collector>>{requests, latency,
                                                                               idle, temperature}) {
    ASSERT_TRUE(registry.Register(c).ok());
  }

  requests->WithLabelValues({"POST", "/b"})->Inc();
  requests->WithLabelValues({"GET", "/say \"hi\"\n\\"})->Add(2);
  requests->WithLabelValues({"GET", "/a"})->Inc();
  // The three observations give the cumulative buckets below: 0.5 counts from le="0.5" up, 2 from
  // le="2.5" up, and 7 only in +Inf, hence 1, 1, 2, 3. The sum is 9.5.
  latency->WithLabelValues({"/x"})->Observe(0.5);
  latency->WithLabelValues({"/x"})->Observe(2);
  latency->WithLabelValues({"/x"})->Observe(7);
  temperature->WithLabelValues({})->Set(-3.25);

  auto families = registry.Gather();
  ASSERT_TRUE(families.ok());
  std::string text;
  WriteText(text, *families);
  // Help text escapes backslash and newline, and label values also escape the double quote. Since
  // idle_total has no series, even its HELP and TYPE lines are absent.
  EXPECT_EQ(text,
            "# HELP a_temperature Plain gauge.\n"
            "# TYPE a_temperature gauge\n"
            "a_temperature -3.25\n"
            "# HELP latency_seconds Latency.\n"
            "# TYPE latency_seconds histogram\n"
            "latency_seconds_bucket{path=\"/x\",le=\"0.5\"} 1\n"
            "latency_seconds_bucket{path=\"/x\",le=\"1\"} 1\n"
            "latency_seconds_bucket{path=\"/x\",le=\"2.5\"} 2\n"
            "latency_seconds_bucket{path=\"/x\",le=\"+Inf\"} 3\n"
            "latency_seconds_sum{path=\"/x\"} 9.5\n"
            "latency_seconds_count{path=\"/x\"} 3\n"
            "# HELP requests_total Requests.\\nBy \\\\ path.\n"
            "# TYPE requests_total counter\n"
            "requests_total{method=\"GET\",path=\"/a\"} 1\n"
            "requests_total{method=\"GET\",path=\"/say \\\"hi\\\"\\n\\\\\"} 2\n"
            "requests_total{method=\"POST\",path=\"/b\"} 1\n");
}

TEST(WriteText, DefaultBucketsAreWrittenInCanonicalForm) {
  auto latency = made(NewHistogramVec("d_seconds", "D.", {}));
  latency->WithLabelValues({})->Observe(1.5);
  std::vector<FamilySnapshot> families;
  ASSERT_TRUE(latency->Collect(families).ok());
  std::string text;
  WriteText(text, families);
  // The bounds must appear in FormatFloat's short form, such as le="1" and not le="1.0", because a
  // different spelling would be a different label value and so another series.
  const char* expected[] = {"0.005", "0.01", "0.025", "0.05", "0.1", "0.25",
                            "0.5",   "1",    "2.5",   "5",    "10",  "+Inf"};
  for (const char* le : expected)
    EXPECT_NE(text.find(std::string("d_seconds_bucket{le=\"") + le + "\"}"), std::string::npos)
        << le;
}

}  // namespace
}  // namespace quorrel::prometheus
