#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/timeutil/zoned_time.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::web {

// What an access line and a request's log entry are built from, taken when it was answered.
struct AccessLogParams {
  RequestContext* ctx = nullptr;
  timeutil::ZonedTime timeStamp;  // completion, at the local offset
  std::chrono::nanoseconds latency{0};
  int statusCode = 0;
  std::string_view clientIP;
  std::string_view method;
  std::string_view path;      // decoded path
  std::string_view rawQuery;  // empty without a query
};

// Whether access lines are coloured: standard output is a terminal and TERM is not "dumb".
bool AccessLineColours();

// The default line: "[web] 2025/01/02 - 15:04:05 | 200 |      12.5µs |       127.0.0.1 | GET
// \"/health\"", then one line per recorded error.
void AppendDefaultAccessLine(std::string& out, const AccessLogParams& params, bool colours);

}  // namespace quorrel::web
