#include "platform/web/access_log.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/json/string_writer.hpp"
#include "platform/web/duration_text.hpp"

namespace quorrel::web {

namespace {

constexpr std::string_view kReset = "\x1b[0m";

std::string_view statusColour(int code) {
  if (code >= 200 && code < 300) return "\x1b[97;42m";
  if ((code >= 100 && code < 200) || (code >= 300 && code < 400)) return "\x1b[90;47m";
  if (code >= 400 && code < 500) return "\x1b[90;43m";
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
  return kReset;
}

// Code points, for column padding.
std::size_t width(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

void padLeft(std::string& out, std::string_view text, std::size_t columns) {
  std::size_t w = width(text);
  if (w < columns) out.append(columns - w, ' ');
  out.append(text);
}

void padRight(std::string& out, std::string_view text, std::size_t columns) {
  out.append(text);
  std::size_t w = width(text);
  if (w < columns) out.append(columns - w, ' ');
}

void appendStatus(std::string& out, int code) {
  std::string digits = std::to_string(code);
  padLeft(out, digits, 3);
}

void appendHex(std::string& out, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 15]);
}

}  // namespace

bool AccessLineColours() {
  const char* term = std::getenv("TERM");
  return ::isatty(1) == 1 && !(term != nullptr && std::string_view(term) == "dumb");
}

void AppendQuotedLiteral(std::string& out, std::string_view text) {
  out.push_back('"');
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text.front());
    if (c >= 0x80) {
      char32_t codePoint;
      int length = json::DecodeUtf8(text, codePoint);
      if (length == 0) {
        out.append("\\x");
        appendHex(out, c, 2);
        text.remove_prefix(1);
        continue;
      }
      if (codePoint < 0xA0) {
        out.append("\\u");
        appendHex(out, static_cast<unsigned>(codePoint), 4);
      } else {
        out.append(text.substr(0, static_cast<std::size_t>(length)));
      }
      text.remove_prefix(static_cast<std::size_t>(length));
      continue;
    }
    text.remove_prefix(1);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\a':
        out.append("\\a");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\v':
        out.append("\\v");
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out.append("\\x");
          appendHex(out, c, 2);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void AppendDefaultAccessLine(std::string& out, const AccessLogParams& p, bool colours) {
  std::chrono::nanoseconds latency = p.latency;
  if (latency > std::chrono::minutes(1))
    latency = std::chrono::duration_cast<std::chrono::seconds>(latency);
  out.append("[web] ");
  AppendDashedClock(out, p.timeStamp);
  out.append(" |");
  if (colours) out.append(statusColour(p.statusCode));
  out.push_back(' ');
  appendStatus(out, p.statusCode);
  out.push_back(' ');
  if (colours) out.append(kReset);
  out.append("| ");
  std::string duration;
  AppendDuration(duration, latency);
  padLeft(out, duration, 13);
  out.append(" | ");
  padLeft(out, p.clientIP, 15);
  out.append(" |");
  if (colours) out.append(methodColour(p.method));
  out.push_back(' ');
  padRight(out, p.method, 7);
  out.push_back(' ');
  if (colours) out.append(kReset);
  out.push_back(' ');
  if (p.rawQuery.empty()) {
    AppendQuotedLiteral(out, p.path);
  } else {
    std::string full(p.path);
    full.push_back('?');
    full.append(p.rawQuery);
    AppendQuotedLiteral(out, full);
  }
  out.push_back('\n');
  if (p.ctx != nullptr) {
    int number = 1;
    for (const std::string& error : p.ctx->Errors()) {
      out.append("Error #");
      if (number < 10) out.push_back('0');
      out.append(std::to_string(number++));
      out.append(": ");
      out.append(error);
      out.push_back('\n');
    }
  }
}

RequestHandler AccessLogMiddleware(AccessLogWriter write) {
  return [write = std::move(write)](RequestContext& ctx) -> boost::asio::awaitable<void> {
    const auto start = std::chrono::steady_clock::now();
    co_await ctx.Next();
    AccessLogParams params;
    params.ctx = &ctx;
    params.latency = std::chrono::steady_clock::now() - start;
    params.timeStamp = LocalTimeOf(NowUnixSeconds());
    params.statusCode = ctx.StatusCode();
    params.clientIP = ctx.ClientIP();
    params.method = ctx.Method();
    // Nothing in the chain rewrites the request, so its path and query are as they were.
    params.path = ctx.Path();
    params.rawQuery = ctx.Req().rawQuery;
    write(params);
  };
}

}  // namespace quorrel::web
