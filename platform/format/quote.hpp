#pragma once

#include <string>
#include <string_view>

namespace quorrel::format {

// Returns `text` in double quotes with backslash escapes, the form messages use to show text
// exactly: \a \b \f \n \r \t \v \\ and \" by name; other control bytes and bytes that are not valid
// UTF-8 as \xhh; non-printable code points (C1 controls, format characters, separators other
// than the ASCII space, private-use characters, noncharacters) as \uhhhh or \Uhhhhhhhh.
// Every other character is copied unchanged.
std::string Quote(std::string_view text);

}  // namespace quorrel::format
