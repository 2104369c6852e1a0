#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/system_error.hpp"
#include "platform/dotenv/dotenv.hpp"

namespace quorrel::dotenv {
namespace {

base::Result<std::string> readWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::SystemError("open", path, errno);
  std::string data;
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int error = errno;
      ::close(fd);
      return base::SystemError("read", path, error);
    }
  }
  ::close(fd);
  return data;
}

}  // namespace

base::Result<Entries> ReadFile(const std::string& path) {
  base::Result<std::string> data = readWhole(path);
  if (!data) return data.error();
  return Parse(*data);
}

base::Result<void> Load(const std::string& path) {
  base::Result<Entries> entries = ReadFile(path);
  if (!entries) return entries.error();
  // Keys are never empty and never hold "=" (the parser rejects both), so setenv can only fail
  // for want of memory. setenv is not thread-safe: this runs at start-up, before any thread.
  for (const auto& [key, value] : *entries) {
    // overwrite = 0: a key already present, even with an empty value, is kept.
    if (::setenv(key.c_str(), value.c_str(), 0) != 0)
      return base::SystemError("setenv", key, errno);
  }
  return {};
}

}  // namespace quorrel::dotenv
