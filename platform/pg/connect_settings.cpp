#include "platform/pg/connect_settings.hpp"

#include <libpq-fe.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/pg/password_mask.hpp"

namespace quorrel::pg {
namespace {

// libpq's "allow" and "prefer" are left out, as both may settle for either a plain or an encrypted
// connection.
constexpr std::array<std::string_view, 4> kSslModes = {"disable", "require", "verify-ca",
                                                       "verify-full"};

base::Result<void> checkSslMode(std::string_view mode) {
  for (std::string_view allowed : kSslModes) {
    if (mode == allowed) return {};
  }
  return base::Error::New("unsupported sslmode \"" + std::string(mode) +
                          "\": use disable, require, verify-ca or verify-full");
}

}  // namespace

std::string OneLine(std::string_view message) {
  // A run of line breaks and tabs becomes one space, and none is added at the start, at the end or
  // beside an existing space: "a\n\n b\n" gives "a b".
  std::string out;
  bool pendingSpace = false;
  for (char c : message) {
    if (c == '\n' || c == '\r' || c == '\t') {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && !out.empty() && out.back() != ' ' && c != ' ') out += ' ';
    pendingSpace = false;
    out += c;
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

base::Result<ConnectSettings> PrepareConnectSettings(std::string_view connectionString,
                                                     long statementTimeoutMs,
                                                     std::string_view defaultSslMode) {
  const std::string text(connectionString);
  // libpq would take parts of a password for the host, port or database, and report them.
  if (IsAmbiguousUri(text)) {
    return base::Error::New("cannot tell the password from the host in \"" +
                            MaskUriPasswords(text) +
                            "\": percent-encode \"@\", \"/\" and \"?\" in the user name and "
                            "password (%40, %2F, %3F)");
  }
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &parseError);
  if (options == nullptr) {
    std::string message = parseError ? OneLine(parseError) : "cannot parse the connection string";
    PQfreemem(parseError);
    // libpq quotes the part it could not read, which may be the password or the whole string.
    return base::Error::New(MaskPasswordsIn(message, text));
  }
  std::optional<std::string> sslMode, extraOptions;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    if (std::strcmp(o->keyword, "sslmode") == 0) sslMode = o->val;
    if (std::strcmp(o->keyword, "options") == 0) extraOptions = o->val;
  }
  PQconninfoFree(options);

  ConnectSettings settings;
  settings.connectionString = text;
  auto add = [&settings](std::string keyword, std::string value) {
    settings.keywords.push_back(std::move(keyword));
    settings.values.push_back(std::move(value));
  };
  const char* envMode = std::getenv("PGSSLMODE");
  if (sslMode) {
    if (auto ok = checkSslMode(*sslMode); !ok) return ok.error();
  } else if (envMode != nullptr && *envMode != '\0') {
    if (auto ok = checkSslMode(envMode); !ok) return ok.error();
  } else if (!defaultSslMode.empty()) {
    if (auto ok = checkSslMode(defaultSslMode); !ok) return ok.error();
    // Placed before the expanded string so that the string could override it.
    add("sslmode", std::string(defaultSslMode));
  }
  // libpq processes keywords in order and the last one wins: the string is expanded here, and
  // the fixed settings after it override whatever it says.
  add("dbname", text);
  add("client_encoding", "UTF8");
  std::string serverOptions = extraOptions.value_or("");
  if (!serverOptions.empty()) serverOptions += ' ';
  serverOptions += "-c DateStyle=ISO,MDY";
  // A backend whose client has gone (a process killed mid-statement) ends its statement within
  // a second, even while it waits for a lock, rather than commit it once the lock is free.
  serverOptions += " -c client_connection_check_interval=1000";
  if (statementTimeoutMs > 0)
    serverOptions += " -c statement_timeout=" + std::to_string(statementTimeoutMs);
  add("options", std::move(serverOptions));
  return settings;
}

}  // namespace quorrel::pg
