#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorrel::base64url {

// The URL-safe base64 alphabet of RFC 4648 section 5, without "=" padding.

void Append(std::string& out, std::string_view bytes);
std::string Encode(std::string_view bytes);

// Appends the bytes of `text` to `out`. Refuses "=", any character outside the alphabet and a
// length that leaves a single character over; nonzero unused bits in the last character are
// accepted and dropped. On failure `out` may hold part of the result.
bool Decode(std::string_view text, std::string& out);

// The same into a caller's buffer, which must hold DecodedSize(text) bytes; exactly that many
// are written when the text is valid.
std::size_t DecodedSize(std::string_view text);
bool DecodeInto(std::string_view text, char* out);

}  // namespace quorrel::base64url
