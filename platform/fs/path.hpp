#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace quorrel::fs {

// The shortest path naming the same file by lexical processing alone: repeated separators
// collapse, "." elements go, ".." removes the element before it (and is dropped right after
// the root), a trailing separator goes. An empty path becomes ".".
std::string CleanPath(std::string_view path);

// The elements joined with "/" and cleaned; empty elements are left out.
std::string JoinPath(std::string_view first, std::string_view second);

// Creates `path` and every missing parent with the given permission bits (before the umask).
// An existing directory is fine; an existing file that is not a directory is the error
// "mkdir <path>: not a directory".
base::Result<void> MakeDirectories(const std::string& path, unsigned mode);

}  // namespace quorrel::fs
