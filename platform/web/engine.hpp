#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/request_context.hpp"
#include "platform/web/static_files.hpp"

namespace quorrel::web {

class Engine;

// A path prefix with its own middleware. Routes registered through a group carry the group's
// chain (the engine's global middleware at the time the group was made, then the group's own)
// in front of their handlers. Registration errors throw std::logic_error with their message,
// which stops start-up.
class RouterGroup {
 public:
  RouterGroup Group(std::string_view relativePath, HandlersChain middleware = {}) const;
  void Use(RequestHandler middleware);

  // `name` is the handler's name in the debug route listing.
  void Handle(std::string_view method, std::string_view relativePath, HandlersChain handlers,
              std::string_view name = {});
  void GET(std::string_view path, HandlersChain handlers, std::string_view name = {}) {
    Handle("GET", path, std::move(handlers), name);
  }
  void POST(std::string_view path, HandlersChain handlers, std::string_view name = {}) {
    Handle("POST", path, std::move(handlers), name);
  }
  void PUT(std::string_view path, HandlersChain handlers, std::string_view name = {}) {
    Handle("PUT", path, std::move(handlers), name);
  }
  void DELETE(std::string_view path, HandlersChain handlers, std::string_view name = {}) {
    Handle("DELETE", path, std::move(handlers), name);
  }
  void PATCH(std::string_view path, HandlersChain handlers, std::string_view name = {}) {
    Handle("PATCH", path, std::move(handlers), name);
  }
  void HEAD(std::string_view path, HandlersChain handlers, std::string_view name = {}) {
    Handle("HEAD", path, std::move(handlers), name);
  }
  void OPTIONS(std::string_view path, HandlersChain handlers, std::string_view name = {}) {
    Handle("OPTIONS", path, std::move(handlers), name);
  }

  // GET and HEAD on relativePath + "/*filepath": the files below `root`; files that cannot be
  // opened are handed to the engine's fallback.
  void Static(std::string_view relativePath, std::string root, StaticOptions options = {});
  // GET and HEAD on `relativePath`: the one file `filePath`.
  void StaticFile(std::string_view relativePath, std::string filePath, StaticOptions options = {});

 protected:
  RouterGroup(Engine* engine, std::string basePath, HandlersChain handlers)
      : engine_(engine), basePath_(std::move(basePath)), handlers_(std::move(handlers)) {}

  HandlersChain combine(HandlersChain handlers) const;
  std::string absolutePath(std::string_view relativePath) const;

  Engine* engine_;
  std::string basePath_;
  HandlersChain handlers_;
};

// The routing engine: per-method route trees, the global middleware, the fallback for requests
// that match no route, and the trailing-slash redirects.
class Engine : public RouterGroup {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Global middleware: runs for every route registered afterwards and for the fallback.
  void Use(RequestHandler middleware);
  // The handlers for requests that match no route, after the global middleware.
  void NoRoute(HandlersChain handlers);

  // Dispatches one request: its route's chain; a redirect when only the path with a trailing
  // "/" added or removed has a route (no middleware runs); otherwise the global middleware and
  // the fallback with the status preset to 404.
  boost::asio::awaitable<void> ServeHTTP(RequestContext& ctx) const;

  // The root handler to give a Server. The engine must outlive it.
  RequestHandler Handler() const;

 private:
  friend class RouterGroup;
  struct Route;
  struct Method;

  void addRoute(std::string_view method, const std::string& path, HandlersChain handlers,
                std::string_view name);
  void rebuildNoRoute();
  const Method* findMethod(std::string_view method) const;
  void redirectTrailingSlash(RequestContext& ctx, std::string_view newPath) const;

  std::vector<std::unique_ptr<Method>> methods_;
  HandlersChain noRouteHandlers_;
  HandlersChain noRouteChain_;  // global middleware + noRouteHandlers_
};

}  // namespace quorrel::web
