#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/web/request_context.hpp"

namespace quorrel::web {

struct CorsConfig {
  std::vector<std::string> allowOrigins;  // compared exactly, case included
  std::vector<std::string> allowMethods;
  std::vector<std::string> allowHeaders;
  bool allowCredentials = false;
  std::chrono::seconds maxAge{0};
};

// Cross-origin requests: a request without Origin, or from its own host, passes untouched; an
// origin not allowed is answered 403 with no CORS headers; a preflight (OPTIONS) from an allowed
// origin is answered 204 with the allowed methods, headers and maximum age; any other request
// from an allowed origin gets Access-Control-Allow-Origin (and -Credentials) and "Vary: Origin".
RequestHandler CorsMiddleware(const CorsConfig& config);

}  // namespace quorrel::web
