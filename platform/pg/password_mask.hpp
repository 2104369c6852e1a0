#pragma once

#include <string>
#include <string_view>

namespace quorrel::pg {

// Passwords in connection strings, kept out of whatever is shown or logged.
//
// In URI form the user information is the text after "://" up to the first "@" before any
// "/", as libpq reads it, and its password is whatever follows its first ":"; the value of a
// "password" query parameter is a password too. A URI with an "@" after that, outside a query
// libpq reads without doubt, is ambiguous: a password may hold an unencoded "/", "?" or "@",
// so all of the text from "://" to its last "@" counts as the password. In keyword form each
// "password" keyword's value is one.

// `url` read as a URI whatever its scheme, with each password replaced by "***" in place (an
// empty one included, so that its absence does not show either).
std::string MaskUriPasswords(std::string_view url);

// Whether `url` is a connection URI (libpq's two schemes) that is ambiguous in the sense above.
bool IsAmbiguousUri(std::string_view url);

// `text` with every occurrence of a password of `connectionString` replaced by "***": as
// written, and decoded as libpq would use it. A string too malformed for libpq to parse is
// searched all the same, and where libpq would read the user information differently (a second
// "@", say) its reading is masked as well. Error messages about a connection string pass here.
std::string MaskPasswordsIn(std::string_view text, std::string_view connectionString);

}  // namespace quorrel::pg
