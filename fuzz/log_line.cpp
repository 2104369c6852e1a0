// Messages and field values of log entries carry outside text (paths, user agents). Whatever
// they hold, an entry must stay one line of valid UTF-8 JSON.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/infrastructure/logging/logger.hpp"
#include "platform/json/string_writer.hpp"
#include "platform/text/text.hpp"

using namespace quorrel;

namespace {

void checkLine(std::string_view line) {
  if (line.size() < 3 || line.front() != '{' || line.substr(line.size() - 2) != "}\n") std::abort();
  line.remove_suffix(1);
  size_t i = 0;
  while (i < line.size()) {
    auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20) std::abort();  // control characters, newlines included, are escaped
    char32_t cp = 0;
    const int len = text::DecodeUtf8(line.substr(i), cp);
    if (len == 0) std::abort();
    i += static_cast<size_t>(len);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first part is the message, the second a field name, the rest its value.
  const size_t cut1 = text.find('\0');
  const std::string_view message = text.substr(0, cut1);
  const std::string_view rest = cut1 == std::string_view::npos ? "" : text.substr(cut1 + 1);
  const size_t cut2 = rest.find('\0');
  const std::string_view key = rest.substr(0, cut2);
  const std::string_view value = cut2 == std::string_view::npos ? "" : rest.substr(cut2 + 1);

  logging::LogFields fields{{std::string(key), value},
                            {"timestamp", message},
                            {"n", static_cast<std::int64_t>(size)},
                            {"error", base::Error::New(std::string(value))}};
  std::string line;
  if (!logging::AppendEntryLine(line, "2025-10-10T16:39:28Z", logging::Level::Info, message,
                                &fields)
           .ok()) {
    std::abort();
  }
  checkLine(line);
  return 0;
}
