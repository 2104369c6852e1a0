#include "platform/web/route_tree.hpp"

namespace quorrel::web {

struct RouteTree::Node {
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> literals;
  std::unique_ptr<Node> param;
  std::string paramName;
  std::string catchAllName;
  std::optional<int> catchAllValue;
  std::optional<int> value;

  Node* Literal(std::string_view segment) const {
    for (const auto& [text, child] : literals) {
      if (text == segment) return child.get();
    }
    return nullptr;
  }
};

RouteTree::RouteTree() : root_(std::make_unique<Node>()) {}
RouteTree::~RouteTree() = default;
RouteTree::RouteTree(RouteTree&&) noexcept = default;
RouteTree& RouteTree::operator=(RouteTree&&) noexcept = default;

namespace {

// The segments after the leading "/": "/" is one empty segment, "/a/" is "a" and "".
std::vector<std::string_view> splitSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  // Needs a non-empty path, which Add has checked: remove_prefix on an empty view is undefined.
  path.remove_prefix(1);
  while (true) {
    std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

std::optional<std::string> RouteTree::Add(std::string_view pattern, int value) {
  std::string quoted(1, '\'');
  quoted.append(pattern);
  quoted.push_back('\'');
  if (pattern.empty() || pattern[0] != '/') return "path must begin with '/' in path " + quoted;
  std::vector<std::string_view> segments = splitSegments(pattern);
  Node* node = root_.get();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string_view segment = segments[i];
    const bool last = i + 1 == segments.size();
    if (!segment.empty() && segment[0] == '*') {
      std::string_view name = segment.substr(1);
      if (!last)
        return "catch-all routes are only allowed at the end of the path in path " + quoted;
      if (name.empty()) return "wildcards must be named with a non-empty name in path " + quoted;
      if (node->catchAllValue) {
        if (node->catchAllName != name)
          return "'*" + std::string(name) + "' in new path " + quoted +
                 " conflicts with existing wildcard '*" + node->catchAllName + "'";
        return "handlers are already registered for path " + quoted;
      }
      node->catchAllName = std::string(name);
      node->catchAllValue = value;
      return std::nullopt;
    }
    if (!segment.empty() && segment[0] == ':') {
      std::string_view name = segment.substr(1);
      if (name.empty()) return "wildcards must be named with a non-empty name in path " + quoted;
      if (node->param && node->paramName != name)
        return "':" + std::string(name) + "' in new path " + quoted +
               " conflicts with existing wildcard ':" + node->paramName + "'";
      if (!node->param) {
        node->param = std::make_unique<Node>();
        node->paramName = std::string(name);
      }
      node = node->param.get();
      continue;
    }
    if (segment.find_first_of(":*") != std::string_view::npos)
      return "only one wildcard per path segment is allowed in path " + quoted;
    Node* child = node->Literal(segment);
    if (child == nullptr) {
      node->literals.emplace_back(std::string(segment), std::make_unique<Node>());
      child = node->literals.back().second.get();
    }
    node = child;
  }
  if (node->value) return "handlers are already registered for path " + quoted;
  node->value = value;
  return std::nullopt;
}

namespace {

// Matches the path from `pos`, the index just after a "/". npos means the path has ended.
template <typename NodeT>
std::optional<int> match(const NodeT* node, std::string_view path, std::size_t pos,
                         RouteTree::Params& params) {
  if (pos == std::string_view::npos) return node->value;
  std::size_t slash = path.find('/', pos);
  std::string_view segment =
      path.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
  std::size_t next = slash == std::string_view::npos ? slash : slash + 1;
  if (const NodeT* child = node->Literal(segment)) {
    if (auto found = match(child, path, next, params)) return found;
  }
  if (node->param && !segment.empty()) {
    params.emplace_back(node->paramName, segment);
    if (auto found = match(node->param.get(), path, next, params)) return found;
    params.pop_back();
  }
  if (node->catchAllValue) {
    params.emplace_back(node->catchAllName, path.substr(pos - 1));
    return node->catchAllValue;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> RouteTree::Find(std::string_view path, Params& params) const {
  if (path.empty() || path[0] != '/') return std::nullopt;
  return match(root_.get(), path, 1, params);
}

}  // namespace quorrel::web
