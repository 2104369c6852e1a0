#include "platform/textlog/textlog.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace quorrel::textlog {
namespace {

Sink& sink() {
  static Sink instance;
  return instance;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string Prefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

void Print(std::string_view message) {
  std::string line = Prefix();
  line += message;
  if (line.back() != '\n') line += '\n';
  if (sink()) {
    sink()(line);
  } else {
    writeAll(STDERR_FILENO, line);
  }
}

void Fatal(std::string_view message) {
  Print(message);
  std::exit(1);
}

void SetSinkForTesting(Sink s) {
  sink() = std::move(s);
}

}  // namespace quorrel::textlog
