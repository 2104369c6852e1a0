#include "internal/infrastructure/config/config.hpp"

#include <gtest/gtest.h>

namespace quorrel::config {
namespace {

TEST(DetectEnvironmentTest, FromTheRealEnvironmentOnly) {
  struct Case {
    std::optional<std::string_view> environment;
    std::optional<std::string_view> serverMode;
    std::string want;
  } cases[] = {
      {std::nullopt, std::nullopt, "development"},
      {"PROD", std::nullopt, "prod"},
      {"QA", "release", "qa"},
      {"Staging", "debug", "staging"},
      {std::nullopt, "release", "production"},
      {"", "release", "production"},
      {std::nullopt, "Release", "development"},
      {std::nullopt, "debug", "development"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectEnvironmentName(c.environment, c.serverMode), c.want)
        << c.environment.value_or("<unset>") << " " << c.serverMode.value_or("<unset>");
  }
}

TEST(ParseEnvironmentTest, NamesAndAliasesInAnyCase) {
  struct Case {
    std::string_view name;
    std::optional<Environment> want;
  } cases[] = {
      {"dev", Environment::Development},
      {"DEVELOPMENT", Environment::Development},
      {"stage", Environment::Staging},
      {"Staging", Environment::Staging},
      {"prod", Environment::Production},
      {"PROD", Environment::Production},
      {"production", Environment::Production},
      {"qa", std::nullopt},
      {"", std::nullopt},
      {" prod", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseEnvironment(c.name), c.want) << c.name;
}

TEST(DerivedSettingsTest, PerEnvironment) {
  struct Case {
    Environment environment;
    std::string url;
    std::string_view mode;
    std::string_view level;
  } cases[] = {
      {Environment::Development, "postgres://postgres:pw@localhost:5432/quorrel_db?sslmode=disable",
       "debug", "debug"},
      {Environment::Staging, "postgres://postgres:pw@postgres:5432/quorrel_db?sslmode=disable",
       "release", "info"},
      {Environment::Production, "postgres://postgres:pw@postgres:5432/quorrel_db?sslmode=require",
       "release", "info"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultDatabaseURL(c.environment, "pw"), c.url);
    EXPECT_EQ(ServerModeFor(c.environment), c.mode);
    EXPECT_EQ(LogLevelFor(c.environment), c.level);
  }
  EXPECT_EQ(DefaultDatabaseURL(Environment::Development, ""),
            "postgres://postgres:@localhost:5432/quorrel_db?sslmode=disable");
  // The password is a value, not URL text: its separators must not end the user information.
  EXPECT_EQ(DefaultDatabaseURL(Environment::Development, "p@ss/w:rd%?#&= \xc3\xa9-._~"),
            "postgres://postgres:p%40ss%2Fw%3Ard%25%3F%23%26%3D%20%C3%A9-._~"
            "@localhost:5432/quorrel_db?sslmode=disable");
  EXPECT_EQ(MaskDatabaseURL(DefaultDatabaseURL(Environment::Staging, "a/b@c")),
            "postgres://postgres:***@postgres:5432/quorrel_db?sslmode=disable");
}

TEST(MaskDatabaseURLTest, HidesThePasswordOnly) {
  struct Case {
    std::string_view url;
    std::string_view want;
  } cases[] = {
      {"postgres://postgres:secret@localhost:5432/quorrel_db?sslmode=disable",
       "postgres://postgres:***@localhost:5432/quorrel_db?sslmode=disable"},
      {"postgres://postgres:@localhost:5432/db", "postgres://postgres:***@localhost:5432/db"},
      {"postgres://u:p@ss:w@rd@host/db", "postgres://***@host/db"},
      {"postgres://u:p/ss@host/db", "postgres://***@host/db"},
      {"postgres://u:pw@host", "postgres://u:***@host"},
      {"postgres://user@host/db", "postgres://user@host/db"},
      {"postgres://host:5432/db", "postgres://host:5432/db"},
      {"postgres://host/db?x=1@2:3", "postgres://***@2:3"},
      {"postgres://host/db?application_name=1@2:3", "postgres://host/db?application_name=1@2:3"},
      {"host=localhost password=secret", "***"},
      {"", "***"},
      {"a://b://c", "***"},
      // libpq also takes the password from the query.
      {"postgres://host/db?sslmode=disable&password=secret",
       "postgres://host/db?sslmode=disable&password=***"},
      {"postgres://u:p@host/db?password=secret&x=1", "postgres://u:***@host/db?password=***&x=1"},
      {"postgres://host?password=secret", "postgres://host?password=***"},
      {"postgres://host/db?a=password=x&passwords=y",
       "postgres://host/db?a=password=x&passwords=y"},
      {"p?password=x://host/db", "p?password=x://host/db"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MaskDatabaseURL(c.url), c.want) << c.url;
}

Config sampleConfig() {
  Config config;
  config.Environment = Environment::Development;
  config.DatabaseURL = "postgres://postgres:secret@localhost:5432/quorrel_db?sslmode=disable";
  config.JWTSecret = "do-not-show";
  config.Port = "8080";
  config.MetricsPort = "9090";
  config.ServerMode = "debug";
  config.LogLevel = "debug";
  config.Debug = true;
  config.LogDir = "/app/logs";
  config.LogVolume = "quorrel_logs";
  return config;
}

TEST(SummaryTest, TwentyThreeFramedLines) {
  const std::vector<std::string> want = {
      "",
      "╔══════════════════════════════════════════════════════════════╗",
      "║                    QUORREL APPLICATION                      ║",
      "║                                                              ║",
      "║  🌍 ENVIRONMENT: DEVELOPMENT                                  ║",
      "║  🚀 MODE: debug                                             ║",
      "║  🔧 DEBUG: true                                              ║",
      "║  📊 LOG LEVEL: debug                                        ║",
      "║  🌐 PORT: 8080                                              ║",
      "║  📈 METRICS PORT: 9090                                         ║",
      "║  📝 LOG DIR: /app/logs                                         ║",
      "║  📦 LOG VOLUME: quorrel_logs                                    ║",
      "║                                                              ║",
      "║  📁 Configuration Files Loaded:                              ║",
      "║     • .env (base configuration)                              ║",
      "║     • .env.development (environment-specific)                     ║",
      "║                                                              ║",
      "║  🔐 Security:                                                ║",
      "║     • Database: postgres://postgres:***@localhost:5432/quorrel_db?sslmode=disable ║",
      "║     • JWT Secret: *** ║",
      "║                                                              ║",
      "╚══════════════════════════════════════════════════════════════╝",
      "",
  };
  EXPECT_EQ(SummaryLines(sampleConfig()), want);
}

TEST(SummaryTest, PaddingCountsCodePointsAndNeverCuts) {
  Config config = sampleConfig();
  config.Environment = Environment::Production;
  config.ServerMode = "release";
  config.Debug = false;
  config.LogVolume = "a-volume-name-longer-than-eighteen";
  config.LogDir = "/var/log/é🌍";
  config.JWTSecret = "x";
  const auto lines = SummaryLines(config);
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[4], "║  🌍 ENVIRONMENT: PRODUCTION                                   ║");
  EXPECT_EQ(lines[6], "║  🔧 DEBUG: false                                             ║");
  // 11 code points padded to 20, then the 30 spaces of the format.
  EXPECT_EQ(lines[10], "║  📝 LOG DIR: /var/log/é🌍" + std::string(9 + 30, ' ') + "║");
  EXPECT_EQ(lines[11],
            "║  📦 LOG VOLUME: a-volume-name-longer-than-eighteen                              ║");
  EXPECT_EQ(lines[15], "║     • .env.production (environment-specific)                     ║");
  EXPECT_EQ(lines[19], "║     • JWT Secret: *** ║");
}

TEST(IntegerSettingTest, DefaultRangeAndErrorText) {
  const IntegerSetting setting{"SOME_COUNT", 7, 2, 10};
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::uint64_t> want;  // nullopt: refused
  } cases[] = {
      {std::nullopt, 7},
      {"", 7},
      {"2", 2},
      {"10", 10},
      {"1", std::nullopt},
      {"11", std::nullopt},
      {"-3", std::nullopt},
      {"+3", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"3x", std::nullopt},
      {"0x5", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto value = ParseIntegerSetting(setting, c.text);
    const std::string shown(c.text.value_or("<unset>"));
    ASSERT_EQ(value.ok(), c.want.has_value()) << shown;
    if (c.want) {
      EXPECT_EQ(*value, *c.want) << shown;
    } else {
      EXPECT_EQ(value.error().Message(),
                "SOME_COUNT must be an integer from 2 to 10, got \"" + shown + "\"");
    }
  }
}

TEST(TuningSettingsTest, DefaultsAndLimitsOfEachSetting) {
  struct Case {
    const char* name;
    const char* text;   // nullptr: unset
    const char* error;  // nullptr: accepted
    std::uint64_t Config::*field64 = nullptr;
    unsigned Config::*field = nullptr;
    std::uint64_t want = 0;
  };
  const Case cases[] = {
      {"HTTP_THREADS", nullptr, nullptr, nullptr, &Config::HTTPThreads, 6},
      {"HTTP_THREADS", "1024", nullptr, nullptr, &Config::HTTPThreads, 1024},
      {"HTTP_THREADS", "0", "HTTP_THREADS must be an integer from 1 to 1024, got \"0\""},
      {"HTTP_THREADS", "1025", "HTTP_THREADS must be an integer from 1 to 1024, got \"1025\""},
      {"MAX_BODY_BYTES", nullptr, nullptr, &Config::MaxBodyBytes, nullptr, 1u << 20},
      {"MAX_BODY_BYTES", "1", nullptr, &Config::MaxBodyBytes, nullptr, 1},
      {"MAX_BODY_BYTES", "1073741824", nullptr, &Config::MaxBodyBytes, nullptr, 1u << 30},
      {"MAX_BODY_BYTES", "-5",
       "MAX_BODY_BYTES must be an integer from 1 to 1073741824, got \"-5\""},
      {"DB_CONNECTIONS_PER_THREAD", nullptr, nullptr, nullptr, &Config::DBConnectionsPerThread, 4},
      {"DB_CONNECTIONS_PER_THREAD", "64", nullptr, nullptr, &Config::DBConnectionsPerThread, 64},
      {"DB_CONNECTIONS_PER_THREAD", "two",
       "DB_CONNECTIONS_PER_THREAD must be an integer from 1 to 64, got \"two\""},
      {"BCRYPT_THREADS", nullptr, nullptr, nullptr, &Config::BcryptThreads, 6},
      {"BCRYPT_THREADS", "3", nullptr, nullptr, &Config::BcryptThreads, 3},
      {"BCRYPT_THREADS", "0", "BCRYPT_THREADS must be an integer from 1 to 1024, got \"0\""},
      {"DB_STATEMENT_TIMEOUT_SECONDS", nullptr, nullptr, nullptr,
       &Config::DBStatementTimeoutSeconds, 30},
      {"DB_STATEMENT_TIMEOUT_SECONDS", "0", nullptr, nullptr, &Config::DBStatementTimeoutSeconds,
       0},
      {"DB_STATEMENT_TIMEOUT_SECONDS", "86401",
       "DB_STATEMENT_TIMEOUT_SECONDS must be an integer from 0 to 86400, got \"86401\""},
      {"LOGIN_FAILURES_PER_NAME", nullptr, nullptr, nullptr, &Config::LoginFailuresPerName, 10},
      {"LOGIN_FAILURES_PER_NAME", "0", nullptr, nullptr, &Config::LoginFailuresPerName, 0},
      {"LOGIN_FAILURES_PER_ADDRESS", nullptr, nullptr, nullptr, &Config::LoginFailuresPerAddress,
       100},
      {"LOGIN_FAILURES_PER_ADDRESS", "1x",
       "LOGIN_FAILURES_PER_ADDRESS must be an integer from 0 to 1000000, got \"1x\""},
      {"LOGIN_FAILURE_WINDOW_SECONDS", nullptr, nullptr, nullptr,
       &Config::LoginFailureWindowSeconds, 60},
      {"LOGIN_FAILURE_WINDOW_SECONDS", "0",
       "LOGIN_FAILURE_WINDOW_SECONDS must be an integer from 1 to 86400, got \"0\""},
      {"PASSWORD_WORK_PER_ADDRESS", nullptr, nullptr, nullptr, &Config::PasswordWorkPerAddress, 8},
      {"PASSWORD_WORK_PER_ADDRESS", "0", nullptr, nullptr, &Config::PasswordWorkPerAddress, 0},
      {"PASSWORD_WORK_PER_ADDRESS", "-1",
       "PASSWORD_WORK_PER_ADDRESS must be an integer from 0 to 1000000, got \"-1\""},
      {"LIST_REQUESTS_PER_USER", nullptr, nullptr, nullptr, &Config::ListRequestsPerUser, 2},
      {"LIST_REQUESTS_PER_USER", "0", nullptr, nullptr, &Config::ListRequestsPerUser, 0},
      {"LIST_REQUESTS_PER_USER", "1025",
       "LIST_REQUESTS_PER_USER must be an integer from 0 to 1024, got \"1025\""},
      {"SHUTDOWN_TIMEOUT_SECONDS", nullptr, nullptr, nullptr, &Config::ShutdownTimeoutSeconds, 10},
      {"SHUTDOWN_TIMEOUT_SECONDS", "0", nullptr, nullptr, &Config::ShutdownTimeoutSeconds, 0},
      {"SHUTDOWN_TIMEOUT_SECONDS", "3600", nullptr, nullptr, &Config::ShutdownTimeoutSeconds, 3600},
      {"SHUTDOWN_TIMEOUT_SECONDS", "3601",
       "SHUTDOWN_TIMEOUT_SECONDS must be an integer from 0 to 3600, got \"3601\""},
      {"SHUTDOWN_TIMEOUT_SECONDS", "10s",
       "SHUTDOWN_TIMEOUT_SECONDS must be an integer from 0 to 3600, got \"10s\""},
      {"HTTP_HEADER_TIMEOUT_SECONDS", nullptr, nullptr, nullptr, &Config::HTTPHeaderTimeoutSeconds,
       10},
      {"HTTP_HEADER_TIMEOUT_SECONDS", "0",
       "HTTP_HEADER_TIMEOUT_SECONDS must be an integer from 1 to 3600, got \"0\""},
      {"HTTP_BODY_TIMEOUT_SECONDS", nullptr, nullptr, nullptr, &Config::HTTPBodyTimeoutSeconds, 30},
      {"HTTP_BODY_TIMEOUT_SECONDS", "3600", nullptr, nullptr, &Config::HTTPBodyTimeoutSeconds,
       3600},
      {"HTTP_IDLE_TIMEOUT_SECONDS", nullptr, nullptr, nullptr, &Config::HTTPIdleTimeoutSeconds, 75},
      {"HTTP_IDLE_TIMEOUT_SECONDS", "3601",
       "HTTP_IDLE_TIMEOUT_SECONDS must be an integer from 1 to 3600, got \"3601\""},
      {"HTTP_WRITE_TIMEOUT_SECONDS", nullptr, nullptr, nullptr, &Config::HTTPWriteTimeoutSeconds,
       30},
      {"HTTP_WRITE_TIMEOUT_SECONDS", "1", nullptr, nullptr, &Config::HTTPWriteTimeoutSeconds, 1},
      {"HTTP_MAX_CONNECTIONS", nullptr, nullptr, nullptr, &Config::HTTPMaxConnections, 10000},
      {"HTTP_MAX_CONNECTIONS", "1", nullptr, nullptr, &Config::HTTPMaxConnections, 1},
      {"HTTP_MAX_CONNECTIONS", "1000001",
       "HTTP_MAX_CONNECTIONS must be an integer from 1 to 1000000, got \"1000001\""},
      {"HTTP_BODY_MIN_RATE", nullptr, nullptr, &Config::HTTPBodyMinRate, nullptr, 1024},
      {"HTTP_BODY_MIN_RATE", "0", nullptr, &Config::HTTPBodyMinRate, nullptr, 0},
      {"HTTP_BODY_MIN_RATE", "1073741825",
       "HTTP_BODY_MIN_RATE must be an integer from 0 to 1073741824, got \"1073741825\""},
      {"HTTP_MAX_CONNECTIONS_PER_ADDRESS", nullptr, nullptr, nullptr,
       &Config::HTTPMaxConnectionsPerAddress, 1000},
      {"HTTP_MAX_CONNECTIONS_PER_ADDRESS", "0", nullptr, nullptr,
       &Config::HTTPMaxConnectionsPerAddress, 0},
      {"HTTP_MAX_CONNECTIONS_PER_ADDRESS", "ten",
       "HTTP_MAX_CONNECTIONS_PER_ADDRESS must be an integer from 0 to 1000000, got \"ten\""},
  };
  for (const Case& c : cases) {
    Config config;
    const auto lookup = [&c](const char* name) -> std::optional<std::string> {
      if (c.text != nullptr && std::string_view(name) == c.name) return c.text;
      return std::nullopt;
    };
    const auto read = ReadTuningSettings(config, lookup, 6);
    const std::string shown = std::string(c.name) + "=" + (c.text ? c.text : "<unset>");
    ASSERT_EQ(read.ok(), c.error == nullptr) << shown;
    if (c.error != nullptr) {
      EXPECT_EQ(read.error().Message(), c.error);
    } else if (c.field != nullptr) {
      EXPECT_EQ(config.*c.field, c.want) << shown;
    } else {
      EXPECT_EQ(config.*c.field64, c.want) << shown;
    }
  }
}

TEST(TuningSettingsTest, PreparedStatementsSwitch) {
  struct Case {
    const char* text;   // nullptr: unset
    const char* error;  // nullptr: accepted
    bool want = true;
  };
  const Case cases[] = {
      {nullptr, nullptr, true},
      {"", nullptr, true},
      {"true", nullptr, true},
      {"TRUE", nullptr, true},
      {"1", nullptr, true},
      {"false", nullptr, false},
      {"False", nullptr, false},
      {"0", nullptr, false},
      {"no", "DB_PREPARED_STATEMENTS must be true or false, got \"no\""},
      {"false ", "DB_PREPARED_STATEMENTS must be true or false, got \"false \""},
      {"2", "DB_PREPARED_STATEMENTS must be true or false, got \"2\""},
  };
  for (const Case& c : cases) {
    Config config;
    const auto lookup = [&c](const char* name) -> std::optional<std::string> {
      if (c.text != nullptr && std::string_view(name) == "DB_PREPARED_STATEMENTS") return c.text;
      return std::nullopt;
    };
    const auto read = ReadTuningSettings(config, lookup, 6);
    const std::string shown = c.text ? c.text : "<unset>";
    ASSERT_EQ(read.ok(), c.error == nullptr) << shown;
    if (c.error != nullptr) {
      EXPECT_EQ(read.error().Message(), c.error);
    } else {
      EXPECT_EQ(config.DBPreparedStatements, c.want) << shown;
    }
  }
}

TEST(TuningSettingsTest, ThreadDefaultsFollowTheCoresWithinTheLimits) {
  for (const auto& [cores, want] : {std::pair{0u, 1u}, {1u, 1u}, {15u, 15u}, {5000u, 1024u}}) {
    Config config;
    ASSERT_TRUE(ReadTuningSettings(
                    config, [](const char*) { return std::nullopt; }, cores)
                    .ok());
    EXPECT_EQ(config.HTTPThreads, want) << cores;
    EXPECT_EQ(config.BcryptThreads, want) << cores;
  }
}

TEST(TuningSettingsTest, TrustedProxiesAreReadOnceAndABadEntryStopsTheStart) {
  const auto read = [](const char* list, Config& config) {
    return ReadTuningSettings(
        config,
        [list](const char* name) -> std::optional<std::string> {
          if (std::string_view(name) == "TRUSTED_PROXIES" && list != nullptr) return list;
          return std::nullopt;
        },
        2);
  };
  const auto loopback = web::ParseIPAddress("127.0.0.2");
  ASSERT_TRUE(loopback);
  Config unset;
  ASSERT_TRUE(read(nullptr, unset).ok());
  ASSERT_NE(unset.TrustedProxies, nullptr);
  EXPECT_TRUE(unset.TrustedProxies->Empty());

  Config listed;
  ASSERT_TRUE(read("10.0.0.0/8, 127.0.0.2", listed).ok());
  EXPECT_TRUE(listed.TrustedProxies->Contains(*loopback));

  Config bad;
  const auto refused = read("127.0.0.2, 10.0.0.0/40", bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "TRUSTED_PROXIES: \"10.0.0.0/40\" is not an address or a CIDR range");
}

}  // namespace
}  // namespace quorrel::config
