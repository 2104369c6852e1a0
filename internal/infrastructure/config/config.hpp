#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
};

// Merges the environment files into the process environment, reads the settings and prints the
// summary on standard error. A missing JWT_SECRET ends the process with exit status 1.
// Changes the process environment: call it before other threads exist.
std::shared_ptr<const Config> LoadConfig();

// The steps of LoadConfig, in the order it runs them.

// Decides which environment file to try, from the real process environment only.
std::string getEnvironmentFromSystem();
// Prints the detected environment and tries ".env", then ".env." + detected name.
void loadEnvironmentFiles();
// The final environment, after the files were merged.
Environment getEnvironment();
// The variable's value, or the fatal message and exit status 1 when it is unset or empty.
std::string getRequiredEnv(const std::string& key);
// Prints the framed summary.
void logConfig(const Config& config);
// The URL with the password of its user information replaced by "***".
std::string maskDatabaseURL(std::string_view url);

// The pure pieces of those steps.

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
// The 23 lines of the summary, the first and last empty.
std::vector<std::string> SummaryLines(const Config& config);

// The value of a variable that counts as set (present and non-empty).
std::optional<std::string> LookupEnv(const char* key);

}  // namespace quorrel::config
