/*
 * Writes one answered request as a line of padded columns, followed by a numbered line for each
 * error its context recorded. Everything is appended to the caller's string; nothing is output
 * here. The caller decides on colour, and the escape sequences go around fields that are already
 * padded, so columns line up the same with or without them.
 */
#include "platform/web/access_log.hpp"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/text/text.hpp"
#include "platform/timeutil/duration_text.hpp"

namespace quorrel::web {

namespace {

constexpr std::string_view kReset = "\x1b[0m";

std::string_view statusColour(int code) {
  if (code >= 200 && code < 300) return "\x1b[97;42m";
  if ((code >= 100 && code < 200) || (code >= 300 && code < 400)) return "\x1b[90;47m";
  if (code >= 400 && code < 500) return "\x1b[90;43m";
  // Codes of 500 and above, and those below 100 such as an unset 0, share this colour.
  return "\x1b[97;41m";
}

std::string_view methodColour(std::string_view method) {
  if (method == "GET") return "\x1b[97;44m";
  if (method == "POST") return "\x1b[97;46m";
  if (method == "PUT") return "\x1b[90;43m";
  if (method == "DELETE") return "\x1b[97;41m";
  if (method == "PATCH") return "\x1b[97;42m";
  if (method == "HEAD") return "\x1b[97;45m";
  if (method == "OPTIONS") return "\x1b[90;47m";
  // An unlisted method gets the reset sequence, so it shows in the terminal's default colours.
  return kReset;
}

void appendStatus(std::string& out, int code) {
  std::string digits = std::to_string(code);
  text::AppendPaddedLeft(out, digits, 3);
}

}  // namespace

bool AccessLineColours() {
  const char* term = std::getenv("TERM");
  // An unset TERM does not rule colours out; the null test must precede building the view.
  return ::isatty(1) == 1 && !(term != nullptr && std::string_view(term) == "dumb");
}

void AppendDefaultAccessLine(std::string& out, const AccessLogParams& p, bool colours) {
  std::chrono::nanoseconds latency = p.latency;
  // Above a minute the fraction is cut to fit the 13-character column: "59.123456789s" just fits,
  // while "1m23.456789012s" would take 15 and is shown as "1m23s".
  if (latency > std::chrono::minutes(1))
    latency = std::chrono::duration_cast<std::chrono::seconds>(latency);
  out.append("[web] ");
  timeutil::AppendLogClock(out, p.timeStamp.Civil(), " - ");
  out.append(" |");
  if (colours) out.append(statusColour(p.statusCode));
  out.push_back(' ');
  appendStatus(out, p.statusCode);
  out.push_back(' ');
  if (colours) out.append(kReset);
  out.append("| ");
  std::string duration;
  timeutil::AppendDuration(duration, latency);
  text::AppendPaddedLeft(out, duration, 13);
  out.append(" | ");
  text::AppendPaddedLeft(out, p.clientIP, 15);
  out.append(" |");
  if (colours) out.append(methodColour(p.method));
  out.push_back(' ');
  text::AppendPaddedRight(out, p.method, 7);
  out.push_back(' ');
  if (colours) out.append(kReset);
  out.push_back(' ');
  if (p.rawQuery.empty()) {
    text::AppendQuoted(out, p.path, text::Hidden::C1Controls);
  } else {
    // Path and query are joined first so that they are quoted as one string.
    std::string full(p.path);
    full.push_back('?');
    full.append(p.rawQuery);
    text::AppendQuoted(out, full, text::Hidden::C1Controls);
  }
  out.push_back('\n');
  if (p.ctx != nullptr) {
    int number = 1;
    for (const std::string& error : p.ctx->Errors()) {
      out.append("Error #");
      // Numbers below ten get a leading zero: "#01", then "#10".
      if (number < 10) out.push_back('0');
      out.append(std::to_string(number++));
      out.append(": ");
      out.append(error);
      out.push_back('\n');
    }
  }
}

}  // namespace quorrel::web
