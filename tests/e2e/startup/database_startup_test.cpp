// Start-up against a database that cannot be used: the real quorrel-api process must log the
// logger's first entry, then one fatal entry, exit with status 1 and never open its ports.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/process/process.hpp"

namespace quorrel {
namespace {

using test_support::SplitLines;

// A TCP listener on 127.0.0.1 that accepts connections and never answers them.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentServer() {
    if (accepted_ >= 0) ::close(accepted_);
    ::close(fd_);
  }
  int Port() const { return port_; }
  // Blocks until a client has connected.
  bool AcceptOne() {
    accepted_ = ::accept(fd_, nullptr, nullptr);
    return accepted_ >= 0;
  }

 private:
  int fd_ = -1, accepted_ = -1, port_ = 0;
};

bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

void expectFatalDatabaseEntry(const test_support::ProcessResult& result) {
  EXPECT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exitCode, 1);
  const auto lines = SplitLines(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_NE(lines[0].find(R"("message":"Logger initialized successfully")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("level":"fatal")"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(R"("message":"Failed to initialize database")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("error":"failed to ping database: )"), std::string::npos) << lines[1];
  EXPECT_EQ(result.out.find("established"), std::string::npos);
}

test_support::ProcessOptions options(const test_support::TempDir& dir, const std::string& url,
                                     int port, int metricsPort) {
  test_support::ProcessOptions options;
  options.workingDirectory = dir.Path();
  options.environment = {{"JWT_SECRET", "s"},
                         {"DATABASE_URL", url},
                         {"PORT", std::to_string(port)},
                         {"METRICS_PORT", std::to_string(metricsPort)},
                         {"LOG_DIR", "logs"}};
  return options;
}

TEST(DatabaseStartupTest, RefusedConnectionIsFatal) {
  test_support::TempDir dir;
  const int port = test_support::FreeTcpPort(), metricsPort = test_support::FreeTcpPort();
  const std::string url =
      "postgres://quorrel@127.0.0.1:" + std::to_string(test_support::FreeTcpPort()) +
      "/quorrel?sslmode=disable";
  test_support::Process process(options(dir, url, port, metricsPort));
  const auto result = process.Wait();
  expectFatalDatabaseEntry(result);
  EXPECT_NE(result.out.find("Connection refused"), std::string::npos) << result.out;
  EXPECT_FALSE(listening(port));
  EXPECT_FALSE(listening(metricsPort));
}

TEST(DatabaseStartupTest, ServerThatNeverAnswersFailsAtTheConnectTimeoutWithNoPortOpen) {
  test_support::TempDir dir;
  SilentServer silent;
  ASSERT_NE(silent.Port(), 0);
  const int port = test_support::FreeTcpPort(), metricsPort = test_support::FreeTcpPort();
  const std::string url = "postgres://quorrel@127.0.0.1:" + std::to_string(silent.Port()) +
                          "/quorrel?sslmode=disable&connect_timeout=2";
  test_support::Process process(options(dir, url, port, metricsPort));
  // The process is now waiting in its database step: neither port may be open.
  ASSERT_TRUE(silent.AcceptOne());
  EXPECT_FALSE(listening(port));
  EXPECT_FALSE(listening(metricsPort));
  const auto result = process.Wait();
  expectFatalDatabaseEntry(result);
  EXPECT_NE(result.out.find("timeout"), std::string::npos) << result.out;
}

TEST(DatabaseStartupTest, UnsupportedSslModeFailsAtThePing) {
  test_support::TempDir dir;
  const std::string url = "postgres://quorrel@127.0.0.1:1/quorrel?sslmode=prefer";
  test_support::Process process(
      options(dir, url, test_support::FreeTcpPort(), test_support::FreeTcpPort()));
  const auto result = process.Wait();
  expectFatalDatabaseEntry(result);
  EXPECT_NE(result.out.find("sslmode"), std::string::npos) << result.out;
}

TEST(DatabaseStartupTest, MalformedUrlsNeverShowTheirPassword) {
  const std::vector<std::string> urls = {
      "postgres://quorrel:s3cretpw@[::1/quorrel",
      "postgres://quorrel:s3cret%zzpw@127.0.0.1:1/quorrel",
      "postgresql://quorrel:s3cretpw@127.0.0.1:1/quorrel?sslmode=disable&x=1",
      "postgres://quorrel:s3cretpw@127.0.0.1:1/quorrel?password",
      "host=127.0.0.1 port=1 password=s3cretpw junk",
      "host=127.0.0.1 port=1 password='s3cretpw",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    test_support::TempDir dir;
    test_support::Process process(
        options(dir, url, test_support::FreeTcpPort(), test_support::FreeTcpPort()));
    const auto result = process.Wait();
    expectFatalDatabaseEntry(result);
    const std::string logFile = test_support::ReadFile(dir / "logs/app.log");
    EXPECT_NE(logFile.find("Failed to initialize database"), std::string::npos);
    for (const std::string& output : {result.out, result.err, logFile}) {
      EXPECT_EQ(output.find("s3cret"), std::string::npos) << output;
    }
  }
}

// Passwords with "/", "@" and ":" written as they are: the summary shows the URL masked, and
// neither part of the password shows anywhere, the fatal entry and app.log included.
TEST(DatabaseStartupTest, UnencodedSeparatorsInAPasswordNeverShowAnyOfIt) {
  struct Case {
    std::string url;
    std::string shown;  // the URL as the summary shows it
  } cases[] = {
      {"postgres://quorrel:s3cret/9x7q@127.0.0.1:1/quorrel?sslmode=disable",
       "postgres://***@127.0.0.1:1/quorrel?sslmode=disable"},
      {"postgres://quorrel:s3cret@9x7q@127.0.0.1:1/quorrel?sslmode=disable",
       "postgres://***@127.0.0.1:1/quorrel?sslmode=disable"},
      {"postgres://quorrel:s3cret:9x7q@127.0.0.1:1/quorrel?sslmode=disable",
       "postgres://quorrel:***@127.0.0.1:1/quorrel?sslmode=disable"},
      {"postgresql://quorrel:s3cret/@:9x7q@127.0.0.1:1/quorrel?password=s3cret@9x7q",
       "postgresql://***"},
      {"postgres://quorrel:1/s3cret?9x7q@127.0.0.1:1/quorrel",
       "postgres://***@127.0.0.1:1/quorrel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    test_support::TempDir dir;
    test_support::Process process(
        options(dir, c.url, test_support::FreeTcpPort(), test_support::FreeTcpPort()));
    const auto result = process.Wait();
    expectFatalDatabaseEntry(result);
    EXPECT_NE(result.err.find("Database: " + c.shown + " "), std::string::npos) << result.err;
    const std::string logFile = test_support::ReadFile(dir / "logs/app.log");
    EXPECT_NE(logFile.find("Failed to initialize database"), std::string::npos);
    for (const std::string& output : {result.out, result.err, logFile}) {
      EXPECT_EQ(output.find("s3cret"), std::string::npos) << output;
      EXPECT_EQ(output.find("9x7q"), std::string::npos) << output;
    }
  }
}

}  // namespace
}  // namespace quorrel
