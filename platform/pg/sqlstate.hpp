#pragma once

// The SQLSTATE codes that callers branch on (base::Error::Code()). The server's errors carry
// theirs; the few failures this package finds itself before sending carry the code the server
// would have given.

#include <string_view>

namespace quorrel::pg::sqlstate {

// A value wider than its column.
inline constexpr std::string_view kStringTooLong = "22001";
// A text holding a character the database cannot store (a NUL byte).
inline constexpr std::string_view kCharacterNotInRepertoire = "22021";
// A row naming a row that does not exist (or no longer does).
inline constexpr std::string_view kForeignKeyViolation = "23503";
// A row whose unique key is taken.
inline constexpr std::string_view kUniqueViolation = "23505";
// A statement ended by a cancel request or by statement_timeout.
inline constexpr std::string_view kQueryCanceled = "57014";

}  // namespace quorrel::pg::sqlstate
