/*
 * Registers routes and dispatches requests to them. A group turns a relative path into an absolute
 * one, puts its middleware in front of the handlers and passes both to the engine, which keeps one
 * route tree per method. A tree yields an index into that method's route list, and ServeHTTP runs
 * the chain stored there, or else tries a slash redirect and then the fallback chain. Middleware
 * is copied into a chain at registration, so Use has to come before the routes it should cover.
 */
#include "platform/web/engine.hpp"

#include <stdexcept>

#include "platform/text/text.hpp"
#include "platform/web/route_tree.hpp"
#include "platform/web/run_mode.hpp"
#include "platform/web/static_files.hpp"
#include "platform/web/url.hpp"

namespace quorrel::web {

struct Engine::Route {
  std::string fullPath;
  HandlersChain handlers;
};

struct Engine::Method {
  std::string name;
  RouteTree tree;
  std::vector<std::unique_ptr<Route>> routes;
};

namespace {

// An empty relative path returns the base unchanged. A trailing slash is put back if cleaning
// removed it, because "/users" and "/users/" are different routes: "/api" with "users/" gives
// "/api/users/".
std::string joinPaths(std::string_view base, std::string_view relative) {
  if (relative.empty()) return std::string(base);
  std::string joined = CleanPath(std::string(base) + "/" + std::string(relative));
  if (relative.back() == '/' && joined.back() != '/') joined.push_back('/');
  return joined;
}

}  // namespace

RouterGroup RouterGroup::Group(std::string_view relativePath, HandlersChain middleware) const {
  return RouterGroup(engine_, absolutePath(relativePath), combine(std::move(middleware)));
}

void RouterGroup::Use(RequestHandler middleware) {
  handlers_.push_back(std::move(middleware));
}

HandlersChain RouterGroup::combine(HandlersChain handlers) const {
  // A group's own list already includes what it inherited from its parent, so the limit applies to
  // the whole chain that a request will run.
  if (handlers_.size() + handlers.size() > kMaxChainLength)
    throw std::logic_error("too many handlers");
  HandlersChain merged = handlers_;
  for (RequestHandler& h : handlers)
    merged.push_back(std::move(h));
  return merged;
}

std::string RouterGroup::absolutePath(std::string_view relativePath) const {
  return joinPaths(basePath_, relativePath);
}

void RouterGroup::Handle(std::string_view method, std::string_view relativePath,
                         HandlersChain handlers, std::string_view name) {
  engine_->addRoute(method, absolutePath(relativePath), combine(std::move(handlers)), name);
}

void RouterGroup::Static(std::string_view relativePath, std::string root, StaticOptions options) {
  if (relativePath.find_first_of(":*") != std::string_view::npos)
    throw std::logic_error("URL parameters can not be used when serving a static folder");
  std::string pattern = joinPaths(relativePath, "/*filepath");
  // Passes the address of the bare fallback handlers, the same object that NoRoute assigns to. The
  // merged noRouteChain_ would be wrong here, because this route's chain already starts with the
  // group's middleware.
  HandlersChain handlers{StaticDirectoryHandler(std::move(root), "filepath",
                                                &engine_->noRouteHandlers_, std::move(options))};
  Handle("GET", pattern, handlers, "static files");
  Handle("HEAD", pattern, handlers, "static files");
}

void RouterGroup::StaticFile(std::string_view relativePath, std::string filePath,
                             StaticOptions options) {
  if (relativePath.find_first_of(":*") != std::string_view::npos)
    throw std::logic_error("URL parameters can not be used when serving a static file");
  RequestHandler handler = [filePath = std::move(filePath), options = std::move(options)](
                               RequestContext& ctx) -> boost::asio::awaitable<void> {
    ServeFile(ctx, filePath, options);
    co_return;
  };
  HandlersChain handlers{handler};
  Handle("GET", relativePath, handlers, "file");
  Handle("HEAD", relativePath, handlers, "file");
}

// The engine is its own root group. The base class is built before the engine's members, so its
// constructor may store this pointer but must not use it.
Engine::Engine() : RouterGroup(this, "/", {}) {
  if (IsDebugMode()) {
    DebugPrint(
        "[WARNING] Running in \"debug\" mode. Set SERVER_MODE=release when serving in "
        "production.");
  }
}

// Defined here because destroying the unique_ptr members needs the complete Route and Method
// types, which the header only declares.
Engine::~Engine() = default;

// Hides RouterGroup::Use, which is not virtual. A call through a RouterGroup reference therefore
// skips the rebuild and leaves the fallback chain as it was.
void Engine::Use(RequestHandler middleware) {
  RouterGroup::Use(std::move(middleware));
  rebuildNoRoute();
}

void Engine::NoRoute(HandlersChain handlers) {
  noRouteHandlers_ = std::move(handlers);
  rebuildNoRoute();
}

// Starts from the bare handlers each time, so repeated calls do not stack the same middleware
// twice.
void Engine::rebuildNoRoute() {
  noRouteChain_ = combine(noRouteHandlers_);
}

const Engine::Method* Engine::findMethod(std::string_view method) const {
  for (const auto& m : methods_) {
    if (m->name == method) return m.get();
  }
  return nullptr;
}

void Engine::addRoute(std::string_view method, const std::string& path, HandlersChain handlers,
                      std::string_view name) {
  if (method.empty()) throw std::logic_error("HTTP method can not be empty");
  if (path.empty() || path[0] != '/') throw std::logic_error("path must begin with '/'");
  if (handlers.empty()) throw std::logic_error("there must be at least one handler");
  Method* target = nullptr;
  for (auto& m : methods_) {
    if (m->name == method) target = m.get();
  }
  if (target == nullptr) {
    methods_.push_back(std::make_unique<Method>());
    target = methods_.back().get();
    target->name = std::string(method);
  }
  // The index given to the tree must equal the position the route gets below: with two routes
  // stored, the third is added as 2. A path the tree rejects throws before the list grows, which
  // keeps the two in step.
  const int index = static_cast<int>(target->routes.size());
  if (auto error = target->tree.Add(path, index)) throw std::logic_error(*error);
  // Read before the handlers are moved into the route, since the debug line still needs the count.
  const std::size_t length = handlers.size();
  target->routes.push_back(std::make_unique<Route>(Route{path, std::move(handlers)}));
  if (IsDebugMode()) {
    std::string line;
    text::AppendPaddedRight(line, method, 6);
    line += ' ';
    text::AppendPaddedRight(line, path, 25);
    line += " --> ";
    line += name.empty() ? "handler" : name;
    line += " (" + std::to_string(length) + " handlers)";
    DebugPrint(line);
  }
}

boost::asio::awaitable<void> Engine::ServeHTTP(RequestContext& ctx) const {
  const std::string& path = ctx.Req().path;
  const Method* method = findMethod(ctx.Method());
  if (method != nullptr) {
    auto& params = ctx.MutableParams();
    if (auto index = method->tree.Find(path, params)) {
      const Route& route = *method->routes[static_cast<std::size_t>(*index)];
      co_await ctx.Run(route.handlers, route.fullPath);
      co_return;
    }
    // Clears anything the failed lookup may have stored, so fallback handlers see no parameters.
    params.clear();
    // The root path has no alternative worth trying: the code below would turn "/" into "//".
    if (ctx.Method() != "CONNECT" && path != "/") {
      std::string alternative = path;
      if (alternative.size() > 1 && alternative.back() == '/') {
        alternative.pop_back();
      } else {
        alternative.push_back('/');
      }
      // Only the existence of the other route matters here, so its parameters are thrown away.
      RouteTree::Params scratch;
      if (method->tree.Find(alternative, scratch)) {
        redirectTrailingSlash(ctx, alternative);
        co_return;
      }
    }
  }
  ctx.Status(404);
  co_await ctx.Run(noRouteChain_, {});
}

void Engine::redirectTrailingSlash(RequestContext& ctx, std::string_view newPath) const {
  std::string location;
  std::string prefix = CleanPath(ctx.Header("X-Forwarded-Prefix"));
  if (prefix != ".") {
    std::string safe;
    // The prefix comes from a request header. Characters outside the permitted set are dropped,
    // not escaped, and dropping one can bring two slashes together, hence the second check:
    // "/a/%/b" becomes "/a/b".
    for (char c : prefix) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '-';
      if (!allowed) continue;
      if (c == '/' && !safe.empty() && safe.back() == '/') continue;
      safe.push_back(c);
    }
    // The new path brings its own leading slash, so "/app/" and "/users" join as "/app/users".
    if (!safe.empty() && safe.back() == '/') safe.pop_back();
    location = safe;
  }
  AppendEscapedPath(location, newPath);
  if (!ctx.Req().rawQuery.empty()) {
    location.push_back('?');
    location.append(ctx.Req().rawQuery);
  }
  // A 307 makes the client repeat the same method and body, which a 301 does not guarantee for
  // methods such as POST.
  const bool get = ctx.Method() == "GET";
  const int code = get ? 301 : 307;
  Response& response = ctx.Writer();
  response.Header().Set("Location", location);
  response.SetStatus(code);
  if (get) {
    response.Header().Set("Content-Type", "text/html; charset=utf-8");
    std::string body = "<a href=\"";
    AppendHTMLEscaped(body, location);
    body.append("\">Moved Permanently</a>.\n\n");
    response.Write(body);
  }
  // Redirects for methods other than GET write no body, so the headers are committed explicitly.
  response.WriteHeaderNow();
  if (IsDebugMode()) {
    DebugPrint("redirecting request " + std::to_string(code) + ": " + ctx.Req().path + " --> " +
               location);
  }
}

RequestHandler Engine::Handler() const {
  return [this](RequestContext& ctx) { return ServeHTTP(ctx); };
}

}  // namespace quorrel::web
