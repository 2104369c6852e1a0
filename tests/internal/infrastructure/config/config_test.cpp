#include "internal/infrastructure/config/config.hpp"

#include <gtest/gtest.h>

#include "platform/format/format.hpp"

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
  EXPECT_EQ(maskDatabaseURL(DefaultDatabaseURL(Environment::Staging, "a/b@c")),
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
      {"postgres://u:p@ss:w@rd@host/db", "postgres://u:***@host/db"},
      {"postgres://u:pw@host", "postgres://u:***@host"},
      {"postgres://user@host/db", "postgres://user@host/db"},
      {"postgres://host:5432/db", "postgres://host:5432/db"},
      {"postgres://host/db?x=1@2:3", "postgres://host/db?x=1@2:3"},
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
    EXPECT_EQ(maskDatabaseURL(c.url), c.want) << c.url;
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

}  // namespace
}  // namespace quorrel::config
