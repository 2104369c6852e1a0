#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace quorrel::pg {

// A warning or notice the server sent along with a statement's result.
struct Notice {
  std::string severity;  // "WARNING", "NOTICE", ...
  std::string sqlstate;
  std::string message;
  std::string detail;  // empty when the server gave none
};

// Called on the connection's I/O thread for every notice; it must not block.
using NoticeHandler = std::function<void(const Notice&)>;

// The keyword/value arrays handed to libpq for every connection: the caller's connection string
// (URI or keyword=value) expanded as given, with the defaults and fixed settings we add.
struct ConnectSettings {
  std::vector<std::string> keywords;
  std::vector<std::string> values;
  // The caller's string, whose passwords are masked in every error about connecting.
  std::string connectionString;
  // Where the server's notices go; empty: they are dropped.
  NoticeHandler onNotice;
  // Statement texts are prepared once per connection under a name; false sends every statement
  // unnamed (parsed at each execution), for a pooler that hands a client's statements to
  // whichever server connection is free and does not carry prepared statements across.
  bool namedStatements = true;
};

// Checks the connection string and builds the settings:
// - sslmode must be "disable", "require", "verify-ca" or "verify-full"; when neither the string
//   nor PGSSLMODE names one, `defaultSslMode` applies (one of those four), or libpq's own
//   default when it is empty;
// - client_encoding is always UTF8 and DateStyle is always "ISO, MDY", whatever the string says.
// - a positive `statementTimeoutMs` is the server's statement_timeout.
// Fails with libpq's own message when the string cannot be parsed, its passwords masked.
base::Result<ConnectSettings> PrepareConnectSettings(std::string_view connectionString,
                                                     long statementTimeoutMs = 0,
                                                     std::string_view defaultSslMode = {});

// libpq messages end in a newline and may span lines; this makes them one line.
std::string OneLine(std::string_view message);

}  // namespace quorrel::pg
