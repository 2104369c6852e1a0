#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"

namespace quorrel::dotenv {

// One key and its final value, in the order keys were first defined in the text.
using Entries = std::vector<std::pair<std::string, std::string>>;

// Parses the whole text of an environment file. A key defined twice keeps its last value.
// Any syntax error rejects the whole text.
base::Result<Entries> Parse(std::string_view text);

// Reads the file whole and parses it; reading errors carry the system's error text.
base::Result<Entries> ReadFile(const std::string& path);

// Reads and parses the file, then sets each key that is not already present in the process
// environment (present with an empty value counts as present). Nothing is applied on error.
base::Result<void> Load(const std::string& path);

}  // namespace quorrel::dotenv
