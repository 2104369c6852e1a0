/*
 * Cleans and joins slash-separated paths purely as text, and creates directory chains on disk.
 * JoinPath relies on CleanPath to tidy what it glues together; MakeDirectories uses neither and
 * takes its path as given.
 */
#include "platform/fs/path.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/base/system_error.hpp"

namespace quorrel::fs {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elements;
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view element = path.substr(i, slash - i);
    i = slash + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // A relative path keeps the ".." elements it cannot resolve: "a/../../b" becomes "../b".
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) out += '/';
    out += elements[k];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view first, std::string_view second) {
  // Two empty parts give an empty string, not the "." that CleanPath would return.
  if (first.empty()) return second.empty() ? std::string() : CleanPath(second);
  if (second.empty()) return CleanPath(first);
  std::string joined(first);
  joined += '/';
  joined += second;
  return CleanPath(joined);
}

base::Result<void> MakeDirectories(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::SystemError("mkdir", path, ENOTDIR);
  }
  // Create the parent first; the path's own last element is what is left after it.
  size_t end = path.size();
  // Trailing slashes are skipped, or the parent of "a/b/" would come out as "a/b" itself.
  while (end > 1 && path[end - 1] == '/')
    --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    size_t parentEnd = slash;
    while (parentEnd > 1 && path[parentEnd - 1] == '/')
      --parentEnd;
    // The recursion ends at the first ancestor that exists, or where no slash is left to split at.
    if (auto parent = MakeDirectories(path.substr(0, parentEnd), mode); !parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved at once, since the stat call below may overwrite errno.
    int error = errno;
    // Someone else may have made it meanwhile.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::SystemError("mkdir", path, error);
  }
  return {};
}

}  // namespace quorrel::fs
