#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace quorrel::base {

// The operating system's text for an errno value, starting in lower case as it reads inside a
// sentence: "permission denied", "not a directory".
std::string ErrnoText(int errnum);

// "<operation> <subject>: <errno text>", for example "mkdir /var/log/app: permission denied".
Error SystemError(std::string_view operation, std::string_view subject, int errnum);

}  // namespace quorrel::base
