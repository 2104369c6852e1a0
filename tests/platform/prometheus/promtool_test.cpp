// The exposition must satisfy Prometheus's own checker, not just our reading of the format.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/prometheus/metrics.hpp"
#include "platform/prometheus/scrape_handler.hpp"

namespace quorrel::prometheus {
namespace {

struct Checked {
  // The exit code, or -1 when the command did not exit normally, for example after a signal.
  int status;
  std::string output;
};

Checked promtoolCheck(const std::string& exposition) {
  // This must be a writable array, because mkstemp replaces the X characters with the name it
  // chose.
  char path[] = "/tmp/quorrel-promtool-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // promtool opens the file.
  std::ofstream(path, std::ios::binary) << exposition;
  const std::string command = std::string("promtool check metrics < ") + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string output;
  char buf[512];
  // The output is read to its end before pclose, so promtool is not cut off while it is still
  // writing. The redirection puts its error stream into the same text.
  while (std::fgets(buf, sizeof buf, pipe) != nullptr)
    output += buf;
  const int status = pclose(pipe);
  unlink(path);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(Promtool, AcceptsAScrapeOfTheDefaultRegistryWithLabelledFamilies) {
  // The default registry is shared by the whole process, and this test does not remove the
  // families it adds, so their names must not clash with others registered there.
  Registry& registry = Registry::Default();
  auto requests = NewCounterVec("t_http_requests_total", "Requests.", {"method", "path", "status"});
  auto latency =
      NewHistogramVec("t_http_request_duration_seconds", "Latency in seconds.", {"method", "path"});
  ASSERT_TRUE(requests.ok() && latency.ok());
  registry.MustRegister(*requests);
  registry.MustRegister(*latency);
  (*requests)->WithLabelValues({"GET", "/api/v1/counters/:id", "404"})->Inc();
  (*requests)->WithLabelValues({"OTHER", "", "200"})->Inc();
  (*requests)->WithLabelValues({"GET", "/odd \"quoted\" \\ path\nline", "200"})->Inc();
  (*latency)->WithLabelValues({"GET", "/api/v1/counters/:id"})->Observe(1.5);
  (*latency)->WithLabelValues({"OTHER", ""})->Observe(0.002);

  ScrapeHandler handler = NewScrapeHandler(registry);
  web::Request request;
  request.method = "GET";
  request.target = "/metrics";
  web::Response first;
  handler(request, first);  // so that the scrape counter has counted something
  web::Response response;
  handler(request, response);
  ASSERT_EQ(response.Status(), 200);

  const Checked checked = promtoolCheck(response.Body());
  EXPECT_EQ(checked.status, 0) << checked.output << "\n" << response.Body();
  // An exit code of 0 is not enough: the output must be empty too, so anything promtool prints
  // fails the test.
  EXPECT_EQ(checked.output, "") << response.Body();
}

TEST(Promtool, ReportsABrokenExposition) {
  // Guards the helper: a checker that always passes would make the test above worthless.
  const Checked checked = promtoolCheck("broken{ 1\n");
  EXPECT_NE(checked.status, 0);
}

}  // namespace
}  // namespace quorrel::prometheus
