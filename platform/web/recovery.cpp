/*
 * Guards the handlers that come after it in the chain, so it has to be registered ahead of them.
 * An escaping exception is stored, turned into text and sorted by that text into a lost connection
 * or any other failure. Both kinds are written to standard error and stop the chain; they differ
 * in what happens to the response.
 */
#include "platform/web/recovery.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/text/text.hpp"
#include "platform/textlog/textlog.hpp"
#include "platform/timeutil/zoned_time.hpp"
#include "platform/web/run_mode.hpp"

namespace quorrel::web {

namespace {

// The decision rests on the exception's message alone, lower-cased first so that its letter case
// does not matter.
bool isBrokenConnection(std::string_view what) {
  const std::string lower = text::ToLowerAscii(what);
  return lower.find("broken pipe") != std::string::npos ||
         lower.find("connection reset by peer") != std::string::npos;
}

std::string callStack() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // backtrace_symbols returns a single allocation that holds the array and its strings, so one
  // free releases everything. It returns null on failure, and each frame is then printed as "?".
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out.append(symbols ? symbols.get()[i] : "?");
    out.push_back('\n');
  }
  return out;
}

}  // namespace

// A version of 10 prints as HTTP/1.0 and any other value as HTTP/1.1. The request body is not
// included.
std::string DumpRequest(const Request& request, bool maskAuthorization) {
  std::string out = request.method + " " + request.target +
                    (request.version == 10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  for (const Headers::Field& field : request.headers) {
    out.append(field.name);
    out.append(": ");
    if (maskAuthorization && text::EqualsIgnoreCase(field.name, "Authorization")) {
      out.push_back('*');
    } else {
      out.append(field.value);
    }
    out.append("\r\n");
  }
  return out;
}

RequestHandler RecoveryMiddleware() {
  return [](RequestContext& ctx) -> boost::asio::awaitable<void> {
    std::exception_ptr failure;
    try {
      co_await ctx.Next();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    const std::string what = DescribeException(failure);
    if (isBrokenConnection(what)) {
      std::string report = textlog::Prefix() + what + "\n" + DumpRequest(ctx.Req(), true) + "\n";
      text::WriteToStderr(report);
      ctx.AddError(what);
      ctx.Abort();
      // The client can no longer receive an answer, so the response is suppressed instead of being
      // given an error status.
      ctx.Writer().Suppress();
      co_return;
    }
    std::string report = "\n\n\x1b[31m" + textlog::Prefix() + "[Recovery] ";
    timeutil::AppendLogClock(report, timeutil::ZonedTime::Now().Civil(), " - ");
    report.append(" panic recovered:\n");
    if (IsDebugMode()) {
      report.append(DumpRequest(ctx.Req(), true));
      report.push_back('\n');
    }
    report.append(what);
    report.push_back('\n');
    report.append(callStack());
    report.append("\x1b[0m");
    text::WriteToStderr(report);
    // Once the headers are out the status can no longer change, so all that is left is to stop the
    // chain.
    if (!ctx.Writer().Written()) {
      ctx.AbortWithStatus(500);
    } else {
      ctx.Abort();
    }
  };
}

}  // namespace quorrel::web
