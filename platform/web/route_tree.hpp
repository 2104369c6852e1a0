#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::web {

// The routes of one method: patterns made of literal segments, ":name" segments (one non-empty
// segment) and a final "*name" (the rest of the path, its leading "/" included). Paths are
// matched literally, segment by segment; a literal segment is preferred over ":name", which is
// preferred over "*name".
class RouteTree {
 public:
  using Params = std::vector<std::pair<std::string_view, std::string_view>>;

  RouteTree();
  ~RouteTree();
  RouteTree(RouteTree&&) noexcept;
  RouteTree& operator=(RouteTree&&) noexcept;

  // Registers `pattern` (starting with "/") with `value`. Returns an error text when the pattern
  // is malformed, already registered, or its wildcard clashes with one registered before.
  std::optional<std::string> Add(std::string_view pattern, int value);

  // The value of the route matching `path`, appending its parameters to `params` (values view
  // into `path`, names into the tree); nullopt when none matches.
  std::optional<int> Find(std::string_view path, Params& params) const;

 private:
  struct Node;
  std::unique_ptr<Node> root_;
};

}  // namespace quorrel::web
