#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"

namespace quorrel::dotenv {

// One key and its final value, in the order keys were first defined in the text.
using Entries = std::vector<std::pair<std::string, std::string>>;

// Parses the whole text of an environment file. A key defined twice keeps its last value;
// references expand from keys defined earlier in the same text only. Any syntax error rejects
// the whole text; the error's message is the text shown to the user, e.g.
// `unexpected character "\n" in variable name near "KEY\n"`. Returned keys are never empty.
base::Result<Entries> Parse(std::string_view text);

// Reads the file whole and parses it. A reading error reads "<open|read> <path>: <system text>",
// e.g. "read .env: is a directory"; a parse error is Parse's, without the path.
base::Result<Entries> ReadFile(const std::string& path);

// Reads and parses the file, then sets each key that is not already present in the process
// environment (present with an empty value counts as present). Nothing is applied on error.
// Changes the process environment: call it only before other threads exist.
base::Result<void> Load(const std::string& path);

}  // namespace quorrel::dotenv
