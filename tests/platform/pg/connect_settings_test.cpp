/*
 * Pins down how a connection string, a default sslmode and PGSSLMODE become the paired keyword and
 * value lists meant for libpq. The string travels whole as the dbname value, with a default mode
 * ahead of it and fixed settings in keywords of their own. Tests read the result by position where
 * order matters, and through a map where only the last value counts. Because PGSSLMODE is shared
 * by the whole process, the fixture clears it before each test and puts it back afterwards.
 */
#include "platform/pg/connect_settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

namespace quorrel::pg {
namespace {

// What libpq ends up with: later keywords override earlier ones, as libpq applies them.
std::map<std::string, std::string> effective(const ConnectSettings& s) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < s.keywords.size(); ++i)
    out[s.keywords[i]] = s.values[i];
  return out;
}

class ConnectSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before the unsetenv, which may invalidate the pointer getenv returned.
    if (const char* mode = getenv("PGSSLMODE")) saved_ = mode;
    unsetenv("PGSSLMODE");
  }
  void TearDown() override {
    if (saved_.empty()) {
      unsetenv("PGSSLMODE");
    } else {
      setenv("PGSSLMODE", saved_.c_str(), 1);
    }
  }
  std::string saved_;
};

TEST_F(ConnectSettingsTest, TheDefaultModeAppliesOnlyWhenNothingNamesAMode) {
  struct Case {
    const char* connection;
    const char* env;
    const char* defaultMode;
    const char* added;  // the sslmode put before the string, or null for none
  };
  const Case cases[] = {
      {"postgres://u@h/db", nullptr, "require", "require"},
      {"host=h dbname=db", nullptr, "require", "require"},
      {"host=h dbname=db", nullptr, "verify-full", "verify-full"},
      {"postgres://u@h/db", nullptr, "", nullptr},
      {"postgres://u@h/db?sslmode=disable", nullptr, "require", nullptr},
      {"host=h sslmode=verify-full", nullptr, "require", nullptr},
      {"postgres://u@h/db", "disable", "require", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.connection) + " / " + c.defaultMode);
    if (c.env) setenv("PGSSLMODE", c.env, 1);
    auto settings = PrepareConnectSettings(c.connection, 0, c.defaultMode);
    // Cleared straight after the call, so that one case's mode can't reach the next.
    unsetenv("PGSSLMODE");
    ASSERT_TRUE(settings.ok()) << c.connection << ": " << settings.error().Message();
    // Only slot 0 counts as an added default. For "host=h sslmode=verify-full" the mode stays
    // inside the dbname value, so nothing is found here.
    const bool added = !settings->keywords.empty() && settings->keywords[0] == "sslmode";
    EXPECT_EQ(added, c.added != nullptr) << c.connection;
    // Both must hold: without a match there may be no values[0], and a null c.added can't be
    // compared as a string.
    if (added && c.added) {
      EXPECT_EQ(settings->values[0], c.added);
    }
    // The string itself is expanded after our default, so its own sslmode would win.
    EXPECT_EQ(effective(*settings)["dbname"], c.connection);
  }
}

TEST_F(ConnectSettingsTest, RefusesOtherSslModes) {
  for (const char* connection : {"postgres://u@h/db?sslmode=prefer", "host=h sslmode=allow",
                                 "host=h sslmode=bogus", "host=h sslmode=''"}) {
    auto settings = PrepareConnectSettings(connection);
    ASSERT_FALSE(settings.ok()) << connection;
    EXPECT_NE(settings.error().Message().find("sslmode"), std::string::npos);
  }
  EXPECT_FALSE(PrepareConnectSettings("host=h", 0, "prefer").ok()) << "as a default";
  // Set last, so that the refusals above come from the string or the default alone; TearDown
  // clears it.
  setenv("PGSSLMODE", "prefer", 1);
  EXPECT_FALSE(PrepareConnectSettings("host=h").ok());
}

TEST_F(ConnectSettingsTest, EncodingAndDateStyleAreFixedWhateverTheStringSays) {
  auto settings = PrepareConnectSettings(
      "host=h client_encoding=LATIN1 options='-c DateStyle=German -c work_mem=8MB'");
  ASSERT_TRUE(settings.ok());
  // The map doesn't expand dbname, so the encoding seen below comes from a separate keyword, not
  // from the string's LATIN1.
  auto seen = effective(*settings);
  EXPECT_EQ(seen["client_encoding"], "UTF8");
  // The caller's options stay, ours come last so that they win.
  EXPECT_EQ(seen["options"],
            "-c DateStyle=German -c work_mem=8MB -c DateStyle=ISO,MDY "
            "-c client_connection_check_interval=1000");
  EXPECT_EQ(settings->keywords.back(), "options");
}

TEST_F(ConnectSettingsTest, UnparsableStringsFailWithLibpqsMessage) {
  for (const char* connection : {"host", "postgres://[::1", "host='unterminated"}) {
    auto settings = PrepareConnectSettings(connection);
    ASSERT_FALSE(settings.ok()) << connection;
    EXPECT_FALSE(settings.error().Message().empty());
    // libpq ends its parse errors with a newline, so the message must have been flattened.
    EXPECT_EQ(settings.error().Message().find('\n'), std::string::npos);
  }
}

TEST(OneLine, JoinsLinesWithSingleBlanks) {
  // The newline and tab together give one blank, and the trailing newline gives none.
  EXPECT_EQ(OneLine("connection refused\n\tIs the server running?\n"),
            "connection refused Is the server running?");
  EXPECT_EQ(OneLine("plain"), "plain");
  EXPECT_EQ(OneLine("\n"), "");
}

}  // namespace
}  // namespace quorrel::pg
