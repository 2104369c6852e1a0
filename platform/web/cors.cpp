/*
 * Turns a CORS configuration into one request handler. The configuration is flattened once into a
 * Policy with its lists already joined, and the returned coroutine only reads it. For each request
 * the origin is checked first and the kind of request second, so response headers are added only
 * after the origin has been accepted.
 */
#include "platform/web/cors.hpp"

#include <memory>

namespace quorrel::web {

namespace {

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out.push_back(',');
    out.append(item);
  }
  return out;
}

struct Policy {
  std::vector<std::string> origins;
  std::string methods;
  std::string headers;
  std::string maxAge;
  bool credentials = false;

  bool Allows(std::string_view origin) const {
    for (const std::string& o : origins) {
      if (o == origin) return true;
    }
    return false;
  }
};

bool isSameHost(std::string_view origin, std::string_view host) {
  if (host.empty()) return false;
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (origin.size() == scheme.size() + host.size() && origin.substr(0, scheme.size()) == scheme &&
        origin.substr(scheme.size()) == host)
      return true;
  }
  return false;
}

}  // namespace

RequestHandler CorsMiddleware(const CorsConfig& config) {
  // Copies of the handler share this policy through the closure, so a handler object must stay
  // alive until the coroutines it started have finished.
  auto policy = std::make_shared<Policy>();
  policy->origins = config.allowOrigins;
  policy->methods = join(config.allowMethods);
  policy->headers = join(config.allowHeaders);
  // An age of zero or less becomes an empty string, which makes the preflight branch leave the
  // header out.
  policy->maxAge = config.maxAge.count() > 0 ? std::to_string(config.maxAge.count()) : "";
  policy->credentials = config.allowCredentials;
  // Nothing to do after the rest of the chain, so this returns without Next(): the chain goes on.
  return [policy](RequestContext& ctx) -> boost::asio::awaitable<void> {
    std::string_view origin = ctx.Header("Origin");
    if (origin.empty() || isSameHost(origin, ctx.Header("Host"))) co_return;
    if (!policy->Allows(origin)) {
      ctx.AbortWithStatus(403);
      co_return;
    }
    Headers& out = ctx.Writer().Header();
    if (ctx.Method() == "OPTIONS") {
      if (policy->credentials) out.Set("Access-Control-Allow-Credentials", "true");
      if (!policy->methods.empty()) out.Set("Access-Control-Allow-Methods", policy->methods);
      if (!policy->headers.empty()) out.Set("Access-Control-Allow-Headers", policy->headers);
      if (!policy->maxAge.empty()) out.Set("Access-Control-Max-Age", policy->maxAge);
      // Add keeps Vary fields that other handlers have set; Set would replace them.
      out.Add("Vary", "Origin");
      out.Add("Vary", "Access-Control-Request-Method");
      out.Add("Vary", "Access-Control-Request-Headers");
      out.Set("Access-Control-Allow-Origin", origin);
      ctx.AbortWithStatus(204);
      co_return;
    }
    if (policy->credentials) out.Set("Access-Control-Allow-Credentials", "true");
    out.Add("Vary", "Origin");
    out.Set("Access-Control-Allow-Origin", origin);
  };
}

}  // namespace quorrel::web
