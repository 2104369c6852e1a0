#pragma once

#include <exception>
#include <string>

#include "platform/base/exception_text.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::web {

// Runs the rest of the chain and catches any exception escaping it (a panic). A broken
// connection ("broken pipe", "connection reset by peer") is reported on standard error with the
// request, recorded on the request, and answered with nothing. Any other panic is reported in
// red on standard error (the request's headers too in debug mode, "Authorization" shown as "*")
// and answered 500 with an empty body unless the headers were already sent.
RequestHandler RecoveryMiddleware();

using base::DescribeException;

// "GET /path HTTP/1.1" and the header lines, each ending in CRLF; with `maskAuthorization`,
// Authorization values appear as "*".
std::string DumpRequest(const Request& request, bool maskAuthorization);

}  // namespace quorrel::web
