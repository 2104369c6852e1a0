#pragma once

#include <string_view>

namespace quorrel::web {

// The media type of a file name's extension (".css", any letter case), empty when unknown.
std::string_view TypeByExtension(std::string_view fileName);

// Guesses the media type of content from its first bytes (at most 512 are looked at):
// well-known signatures, HTML and XML openings, then plain text when no byte looks binary,
// else "application/octet-stream".
std::string_view DetectContentType(std::string_view head);

}  // namespace quorrel::web
