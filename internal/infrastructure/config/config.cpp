/*
 * Builds the service's configuration from environment files and process variables, ending the
 * process when JWT_SECRET is missing or a tuning setting is invalid. LoadConfig drives the rest in
 * a fixed order: the files are loaded, the environment is settled, and from it follow the default
 * database URL, server mode, log level and debug flag. The tuning settings are then parsed against
 * their ranges, and the framed summary is printed last. Variables are read through LookupEnv, so
 * an empty one counts as unset throughout.
 */
#include "internal/infrastructure/config/config.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "platform/dotenv/dotenv.hpp"
#include "platform/pg/password_mask.hpp"
#include "platform/text/text.hpp"
#include "platform/textlog/textlog.hpp"

namespace quorrel::config {
namespace {

// `value` padded on the right with spaces to `width` code points; a longer value stays whole.
std::string padded(std::string_view value, std::size_t width) {
  std::string out;
  text::AppendPaddedRight(out, value, width);
  return out;
}

std::string envOr(const char* key, std::string_view fallback) {
  auto value = LookupEnv(key);
  return value ? std::move(*value) : std::string(fallback);
}

// Appends `text` with every byte outside the URL's unreserved characters percent-encoded, so
// that a password holding "@", "/", ":" or "%" stays one piece of the user information.
void appendPercentEncoded(std::string& out, std::string_view text) {
  for (char c : text) {
    // Plain char may be signed, so a byte above 127 would be negative without the cast. "p@s"
    // becomes "p%40s", and a UTF-8 "é" becomes "%C3%A9", one escape per byte.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      text::AppendHex(out, b, 2, text::HexLetters::Upper);
    }
  }
}

}  // namespace

std::optional<std::string> LookupEnv(const char* key) {
  const char* value = std::getenv(key);
  // Empty and unset are one case: "PORT=" gives the default port, and "JWT_SECRET=" is refused
  // like a missing one. The text is copied because a later change to the environment may
  // invalidate getenv's pointer.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string DetectEnvironmentName(std::optional<std::string_view> environment,
                                  std::optional<std::string_view> serverMode) {
  // An explicit environment wins and is only lowercased, not mapped to its long form: "Prod"
  // yields "prod", and so the file ".env.prod". The server mode counts only without one, and only
  // when it is exactly "release".
  if (environment && !environment->empty()) return text::ToLowerAscii(*environment);
  if (serverMode && *serverMode == "release") return "production";
  return "development";
}

std::optional<Environment> ParseEnvironment(std::string_view name) {
  const std::string lowered = text::ToLowerAscii(name);
  if (lowered == "dev" || lowered == "development") return Environment::Development;
  if (lowered == "stage" || lowered == "staging") return Environment::Staging;
  if (lowered == "prod" || lowered == "production") return Environment::Production;
  // An unknown name is left to the caller to judge; getEnvironment warns and falls back to
  // development.
  return std::nullopt;
}

std::string DefaultDatabaseURL(Environment environment, std::string_view password) {
  // Host and TLS mode are chosen separately. Development uses localhost without TLS, staging the
  // host "postgres" without TLS, and production that same host with TLS required.
  const std::string_view host = environment == Environment::Development ? "localhost" : "postgres";
  const std::string_view sslMode =
      environment == Environment::Production ? "sslmode=require" : "sslmode=disable";
  std::string url = "postgres://postgres:";
  appendPercentEncoded(url, password);
  url += '@';
  url += host;
  url += ":5432/quorrel_db?";
  url += sslMode;
  return url;
}

std::string_view ServerModeFor(Environment environment) {
  // Staging counts with production here and in LogLevelFor: it runs in release mode and logs at
  // info.
  return environment == Environment::Development ? "debug" : "release";
}

std::string_view LogLevelFor(Environment environment) {
  return environment == Environment::Development ? "debug" : "info";
}

namespace {

// Decides which environment file to try, from the real process environment only.
std::string getEnvironmentFromSystem() {
  auto environment = LookupEnv("ENVIRONMENT");
  auto serverMode = LookupEnv("SERVER_MODE");
  return DetectEnvironmentName(
      environment ? std::optional<std::string_view>(*environment) : std::nullopt,
      serverMode ? std::optional<std::string_view>(*serverMode) : std::nullopt);
}

// Prints the detected environment and tries ".env", then ".env." + detected name.
void loadEnvironmentFiles() {
  // Detected before either file is read, so an ENVIRONMENT set inside ".env" cannot change which
  // second file is tried.
  const std::string detected = getEnvironmentFromSystem();
  textlog::Print("🔍 Detected environment: " + detected);
  for (const std::string& file : {std::string(".env"), ".env." + detected}) {
    struct stat st {};
    // A file that is absent or cannot be examined is merely reported. Like a file that fails to
    // load, it does not stop the start, since the settings may come from the process environment
    // alone.
    if (::stat(file.c_str(), &st) != 0) {
      textlog::Print("❌ Not found: " + file);
      continue;
    }
    if (auto loaded = dotenv::Load(file); !loaded) {
      textlog::Print("⚠️  Warning: Could not load " + file + ": " + loaded.error().Message());
      continue;
    }
    textlog::Print("✅ Loaded: " + file);
  }
}

// The final environment, after the files were merged.
Environment getEnvironment() {
  // Only ENVIRONMENT is consulted at this point; SERVER_MODE plays a part in choosing the file and
  // nowhere else.
  const std::string name = text::ToLowerAscii(envOr("ENVIRONMENT", "development"));
  if (auto environment = ParseEnvironment(name)) return *environment;
  textlog::Print("⚠️  Unknown environment '" + name + "', defaulting to development");
  return Environment::Development;
}

// The variable's value, or the fatal message and exit status 1 when it is unset or empty.
std::string getRequiredEnv(const std::string& key) {
  auto value = LookupEnv(key.c_str());
  // The dereference below relies on Fatal not returning.
  if (!value) textlog::Fatal("❌ Required environment variable " + key + " is not set");
  return std::move(*value);
}

}  // namespace

std::string MaskDatabaseURL(std::string_view url) {
  const size_t separator = url.find("://");
  // Without a scheme the place of the password is unknown, as in a "host=... password=..." string,
  // so nothing of the text is shown.
  if (separator == std::string_view::npos) return "***";
  // A second "://" makes it unclear where the user information ends, so the whole text is hidden.
  // The search starts 3 characters on, just past the first separator.
  if (url.find("://", separator + 3) != std::string_view::npos) return "***";
  return pg::MaskUriPasswords(url);
}

base::Result<std::uint64_t> ParseIntegerSetting(const IntegerSetting& setting,
                                                std::optional<std::string_view> text) {
  // The fallback is returned without a range check, so the caller must pass one that lies between
  // min and max.
  if (!text || text->empty()) return setting.fallback;
  std::uint64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, ec] = std::from_chars(text->data(), end, value);
  // Each test catches a different input: ec reports text with no leading digit, such as "-5", and
  // numbers beyond 64 bits; stop != end reports trailing text, as in "10s"; the last two enforce
  // the setting's own range.
  if (ec != std::errc() || stop != end || value < setting.min || value > setting.max) {
    return base::Error::New(std::string(setting.name) + " must be an integer from " +
                            std::to_string(setting.min) + " to " + std::to_string(setting.max) +
                            ", got \"" + std::string(*text) + "\"");
  }
  return value;
}

base::Result<bool> ParseBooleanSetting(const char* name, bool fallback,
                                       std::optional<std::string_view> text) {
  if (!text || text->empty()) return fallback;
  const std::string lower = text::ToLowerAscii(*text);
  if (lower == "true" || lower == "1") return true;
  if (lower == "false" || lower == "0") return false;
  // Other spellings, such as "yes", are an error rather than false, so a typing mistake cannot
  // silently switch a setting off.
  return base::Error::New(std::string(name) + " must be true or false, got \"" +
                          std::string(*text) + "\"");
}

base::Result<void> ReadTuningSettings(Config& config, const Lookup& lookup, unsigned cores) {
  // Holds the first failure. Later reads then do nothing, so the error names the earliest bad
  // setting in the order below, while the fields read before it keep their new values.
  std::optional<base::Error> failed;
  auto read = [&](auto& field, const IntegerSetting& setting) {
    if (failed) return;
    const std::optional<std::string> text = lookup(setting.name);
    auto value = ParseIntegerSetting(setting, text);
    if (!value) {
      failed = value.error();
      return;
    }
    // Reached only after the range check, so the setting's max has to fit the field's type for
    // this cast to keep the value.
    field = static_cast<std::remove_reference_t<decltype(field)>>(*value);
  };
  // hardware_concurrency may report 0 when the count is unknown. Clamping turns 0 into 1 and 2000
  // into 1024, which keeps the fallback inside the 1 to 1024 range of the two thread settings that
  // use it.
  const std::uint64_t perCore = std::clamp(cores, 1u, 1024u);
  read(config.HTTPThreads, {"HTTP_THREADS", perCore, 1, 1024});
  // The default is 1048576 bytes (1 MiB) and the ceiling 1073741824 (1 GiB).
  read(config.MaxBodyBytes, {"MAX_BODY_BYTES", 1u << 20, 1, std::uint64_t{1} << 30});
  read(config.DBConnectionsPerThread, {"DB_CONNECTIONS_PER_THREAD", 4, 1, 64});
  read(config.BcryptThreads, {"BCRYPT_THREADS", perCore, 1, 1024});
  read(config.DBStatementTimeoutSeconds, {"DB_STATEMENT_TIMEOUT_SECONDS", 30, 0, 86400});
  read(config.LoginFailuresPerName, {"LOGIN_FAILURES_PER_NAME", 10, 0, 1000000});
  read(config.LoginFailuresPerAddress, {"LOGIN_FAILURES_PER_ADDRESS", 100, 0, 1000000});
  read(config.LoginFailureWindowSeconds, {"LOGIN_FAILURE_WINDOW_SECONDS", 60, 1, 86400});
  read(config.PasswordWorkPerAddress, {"PASSWORD_WORK_PER_ADDRESS", 8, 0, 1000000});
  read(config.ListRequestsPerUser, {"LIST_REQUESTS_PER_USER", 2, 0, 1024});
  read(config.ShutdownTimeoutSeconds, {"SHUTDOWN_TIMEOUT_SECONDS", 10, 0, 3600});
  read(config.HTTPHeaderTimeoutSeconds, {"HTTP_HEADER_TIMEOUT_SECONDS", 10, 1, 3600});
  read(config.HTTPBodyTimeoutSeconds, {"HTTP_BODY_TIMEOUT_SECONDS", 30, 1, 3600});
  read(config.HTTPIdleTimeoutSeconds, {"HTTP_IDLE_TIMEOUT_SECONDS", 75, 1, 3600});
  read(config.HTTPWriteTimeoutSeconds, {"HTTP_WRITE_TIMEOUT_SECONDS", 30, 1, 3600});
  read(config.HTTPMaxConnections, {"HTTP_MAX_CONNECTIONS", 10000, 1, 1000000});
  read(config.HTTPBodyMinRate, {"HTTP_BODY_MIN_RATE", 1024, 0, std::uint64_t{1} << 30});
  read(config.HTTPMaxConnectionsPerAddress, {"HTTP_MAX_CONNECTIONS_PER_ADDRESS", 1000, 0, 1000000});
  if (failed) return *failed;
  // An unset list is parsed as empty text, so TrustedProxies is filled in on every successful
  // return.
  auto proxies = web::TrustedProxies::Parse(lookup("TRUSTED_PROXIES").value_or(""));
  if (!proxies) return base::Error::New("TRUSTED_PROXIES: " + proxies.error().Message());
  config.TrustedProxies = std::make_shared<const web::TrustedProxies>(std::move(*proxies));
  auto prepared =
      ParseBooleanSetting("DB_PREPARED_STATEMENTS", true, lookup("DB_PREPARED_STATEMENTS"));
  if (!prepared) return prepared.error();
  config.DBPreparedStatements = *prepared;
  return {};
}

// Returns the lines without printing them. Values are padded but never cut, so a log directory
// longer than 20 code points pushes the right border outwards.
std::vector<std::string> SummaryLines(const Config& config) {
  const std::string environment(EnvironmentName(config.Environment));
  const char* debug = config.Debug ? "true" : "false";
  return {
      "",
      "╔══════════════════════════════════════════════════════════════╗",
      "║                    QUORREL APPLICATION                      ║",
      "║                                                              ║",
      "║  🌍 ENVIRONMENT: " + padded(text::ToUpperAscii(environment), 15) +
          "                              ║",
      "║  🚀 MODE: " + padded(config.ServerMode, 20) + "                              ║",
      "║  🔧 DEBUG: " + padded(debug, 20) + "                              ║",
      "║  📊 LOG LEVEL: " + padded(config.LogLevel, 15) + "                              ║",
      "║  🌐 PORT: " + padded(config.Port, 20) + "                              ║",
      "║  📈 METRICS PORT: " + padded(config.MetricsPort, 15) + "                              ║",
      "║  📝 LOG DIR: " + padded(config.LogDir, 20) + "                              ║",
      "║  📦 LOG VOLUME: " + padded(config.LogVolume, 18) + "                              ║",
      "║                                                              ║",
      "║  📁 Configuration Files Loaded:                              ║",
      "║     • .env (base configuration)                              ║",
      "║     • .env." + environment + " (environment-specific)                     ║",
      "║                                                              ║",
      "║  🔐 Security:                                                ║",
      "║     • Database: " + MaskDatabaseURL(config.DatabaseURL) + " ║",
      // The secret itself is never shown, not even its length.
      "║     • JWT Secret: *** ║",
      "║                                                              ║",
      "╚══════════════════════════════════════════════════════════════╝",
      "",
  };
}

namespace {

// Prints the framed summary.
void logConfig(const Config& config) {
  for (const std::string& line : SummaryLines(config))
    textlog::Print(line);
}

}  // namespace

std::shared_ptr<const Config> LoadConfig() {
  // Has to come first: the lookups below are meant to see what the files add to the environment.
  loadEnvironmentFiles();
  auto config = std::make_shared<Config>();
  config->Environment = getEnvironment();
  auto databaseURL = LookupEnv("DATABASE_URL");
  // A given DATABASE_URL is used whole, and DATABASE_PASSWORD is then not read. The default
  // depends on the environment, which is why that is settled beforehand.
  config->DatabaseURL =
      databaseURL ? std::move(*databaseURL)
                  : DefaultDatabaseURL(config->Environment, envOr("DATABASE_PASSWORD", ""));
  config->JWTSecret = getRequiredEnv("JWT_SECRET");
  config->Port = envOr("PORT", "8080");
  config->MetricsPort = envOr("METRICS_PORT", "9090");
  // Mode, log level and debug flag follow from the environment alone and have no variables of
  // their own here.
  config->ServerMode = ServerModeFor(config->Environment);
  config->LogLevel = LogLevelFor(config->Environment);
  config->LogDir = envOr("LOG_DIR", "/app/logs");
  config->LogVolume = envOr("LOG_VOLUME", "quorrel_logs");
  config->Debug = config->Environment == Environment::Development;
  // Passing LookupEnv gives the tuning settings the same rule for empty variables: "HTTP_THREADS="
  // means one thread per core, not an error.
  if (auto tuned = ReadTuningSettings(*config, LookupEnv, std::thread::hardware_concurrency());
      !tuned) {
    textlog::Fatal("❌ " + tuned.error().Message());
  }
  // Printed after the last check, so the summary appears only for a configuration the service will
  // start with.
  logConfig(*config);
  return config;
}

}  // namespace quorrel::config
