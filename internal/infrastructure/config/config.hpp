#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/web/trusted_proxies.hpp"

namespace quorrel::config {

// The deployment environment after resolution.
enum class Environment { Development, Staging, Production };

// "development", "staging" or "production".
constexpr std::string_view EnvironmentName(Environment environment) {
  switch (environment) {
    case Environment::Staging:
      return "staging";
    case Environment::Production:
      return "production";
    case Environment::Development:
      break;
  }
  return "development";
}

// The settings, read once at start-up and never changed afterwards.
struct Config {
  config::Environment Environment = config::Environment::Development;
  std::string DatabaseURL;
  std::string JWTSecret;
  std::string Port;
  std::string MetricsPort;
  std::string ServerMode;  // "debug" or "release"
  std::string LogLevel;    // "debug" or "info"
  bool Debug = false;
  std::string LogDir;
  std::string LogVolume;
  // The database's TLS policy when neither DatabaseURL nor PGSSLMODE names an sslmode: a fixed
  // policy, not a setting (an sslmode in the URL says otherwise).
  std::string DBDefaultSslMode = "require";

  // Tuning, read by ReadTuningSettings and never shown in the summary. Counts are the effective
  // ones: a default of "one per core" is resolved here.
  unsigned HTTPThreads = 1;               // I/O threads of the API server
  std::uint64_t MaxBodyBytes = 1u << 20;  // largest request body
  unsigned DBConnectionsPerThread = 4;    // PostgreSQL connections each I/O thread may hold
  // Threads that hash and check passwords, and as many again at a lower priority for each client's
  // further hashes while it has one running.
  unsigned BcryptThreads = 1;
  // A statement's time limit, on the server and in the client (0: none).
  unsigned DBStatementTimeoutSeconds = 30;
  // Failed logins allowed per user name and per client address within the window (0: no limit);
  // the allowance comes back gradually over the window.
  unsigned LoginFailuresPerName = 10;
  unsigned LoginFailuresPerAddress = 100;
  unsigned LoginFailureWindowSeconds = 60;
  // Password work (logins, registrations, password changes) of one client address waiting or
  // running at once; beyond it a request is refused at once (0: no bound).
  unsigned PasswordWorkPerAddress = 8;
  // Large lists (the counters list, a counter's entries) of one user served at once (0: no bound).
  unsigned ListRequestsPerUser = 2;
  // How long a stop by signal lets the requests in flight finish before it cuts them.
  unsigned ShutdownTimeoutSeconds = 10;
  // Limits on slow clients of the API port, in seconds: the request line and headers, the
  // longest pause inside a body, a kept-alive connection between requests, a response the
  // client does not take.
  unsigned HTTPHeaderTimeoutSeconds = 10;
  unsigned HTTPBodyTimeoutSeconds = 30;
  unsigned HTTPIdleTimeoutSeconds = 75;
  unsigned HTTPWriteTimeoutSeconds = 30;
  // Bytes a second a request body must average once it has taken HTTPBodyTimeoutSeconds
  // (0: only the pause is limited).
  std::uint64_t HTTPBodyMinRate = 1024;
  // Open connections of the API port at once (further held below the descriptor limit), and
  // the most of them one client address may hold (0: no share).
  unsigned HTTPMaxConnections = 10000;
  unsigned HTTPMaxConnectionsPerAddress = 1000;
  // The proxies whose X-Forwarded-For the limits believe (TRUSTED_PROXIES); none by default.
  std::shared_ptr<const web::TrustedProxies> TrustedProxies =
      std::make_shared<const web::TrustedProxies>();
  // Statements are prepared once per connection under a name; false sends each one unnamed, as a
  // pooler in transaction mode that does not track prepared statements needs.
  bool DBPreparedStatements = true;
};

// Merges the environment files into the process environment, reads the settings and prints the
// summary on standard error. A missing JWT_SECRET or a bad tuning setting ends the process with
// exit status 1 before the summary.
// Changes the process environment: call it before other threads exist.
std::shared_ptr<const Config> LoadConfig();

// The pure pieces of LoadConfig's steps (environment detection, file merging, resolution,
// required variables and the summary, each a file-local function of config.cpp).

// The pre-load detection from the values of ENVIRONMENT and SERVER_MODE (nullopt: unset).
std::string DetectEnvironmentName(std::optional<std::string_view> environment,
                                  std::optional<std::string_view> serverMode);
// Maps a name (any case) to an environment; nullopt for a name it does not know.
std::optional<Environment> ParseEnvironment(std::string_view name);
// The default DatabaseURL of an environment, with `password` (percent-encoded) as the password.
std::string DefaultDatabaseURL(Environment environment, std::string_view password);
// The server mode and log level an environment runs with.
std::string_view ServerModeFor(Environment environment);
std::string_view LogLevelFor(Environment environment);
// The URL with the password of its user information replaced by "***".
std::string MaskDatabaseURL(std::string_view url);
// The 23 lines of the summary, the first and last empty.
std::vector<std::string> SummaryLines(const Config& config);

// The value of a variable that counts as set (present and non-empty).
std::optional<std::string> LookupEnv(const char* key);

// Settings added beside the summarised ones follow one policy: read once here, unset or empty
// gives the default, anything else must be a decimal integer within the accepted range, or
// start-up stops with a message that names the variable and the range. Adding one is a field in
// Config and one line in ReadTuningSettings.
struct IntegerSetting {
  const char* name;
  std::uint64_t fallback;
  std::uint64_t min;
  std::uint64_t max;
};

// The setting's value from its variable's text (nullopt: unset or empty), or the error
// `NAME must be an integer from MIN to MAX, got "TEXT"`.
base::Result<std::uint64_t> ParseIntegerSetting(const IntegerSetting& setting,
                                                std::optional<std::string_view> text);

// A yes/no setting: unset or empty gives `fallback`; "true" or "false" (any case), "1" or "0";
// anything else is the error `NAME must be true or false, got "TEXT"`.
base::Result<bool> ParseBooleanSetting(const char* name, bool fallback,
                                       std::optional<std::string_view> text);

// Reads the tuning settings into `config`, each variable's text taken from `lookup`; the first
// bad value is the error. `cores` is the default of the thread counts.
using Lookup = std::function<std::optional<std::string>(const char* name)>;
base::Result<void> ReadTuningSettings(Config& config, const Lookup& lookup, unsigned cores);

}  // namespace quorrel::config
