/*
 * Builds each log line whole in memory, then hands it to standard error in one call.
 */
#include "platform/textlog/textlog.hpp"

#include <cstdlib>
#include <ctime>

#include "platform/text/text.hpp"
#include "platform/timeutil/zoned_time.hpp"

namespace quorrel::textlog {

std::string Prefix() {
  std::string prefix;
  timeutil::AppendLogClock(prefix, timeutil::ZonedTime::Now().Civil(), " ");
  prefix += ' ';
  return prefix;
}

void Print(std::string_view message) {
  std::string line = Prefix();
  line += message;
  // The prefix makes the line non-empty, so back() is valid even for an empty message.
  if (line.back() != '\n') line += '\n';
  text::WriteToStderr(line);
}

void Fatal(std::string_view message) {
  Print(message);
  std::exit(1);
}

}  // namespace quorrel::textlog
