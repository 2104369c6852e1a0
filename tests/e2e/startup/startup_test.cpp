// The start-up of the real quorrel-api process: environment detection, environment files,
// the configuration summary, and the structured logger's first entry or failure line.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "tests/support/process/process.hpp"

namespace quorrel {
namespace {

using test_support::Environment;
using test_support::ProcessResult;
using test_support::SplitLines;
using test_support::TempDir;

// A run in a fresh working directory holding the given files.
struct Start {
  Environment environment = {};
  std::vector<std::pair<std::string, std::string>> files = {};
};

struct Outcome {
  ProcessResult process;
  std::vector<std::string> messages;  // standard error, each without its date and time prefix
};

const std::regex kTextLogPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

Outcome run(const TempDir& dir, const Start& start) {
  for (const auto& [name, content] : start.files)
    dir.WriteFile(name, content);
  test_support::ProcessOptions options;
  options.environment = start.environment;
  options.workingDirectory = dir.Path();
  Outcome outcome{test_support::Run(options), {}};
  for (const std::string& line : SplitLines(outcome.process.err)) {
    std::smatch prefix;
    if (std::regex_search(line, prefix, kTextLogPrefix)) {
      outcome.messages.push_back(line.substr(prefix.length()));
    } else {
      outcome.messages.push_back("<no prefix> " + line);
    }
  }
  return outcome;
}

// A LOG_DIR that is a regular file stops every start right after the summary, so the
// configuration cases below never go on to later start-up steps.
constexpr const char* kStopAfterSummary = "stop-here";

Outcome runUpToTheSummary(Start start) {
  TempDir dir;
  dir.WriteFile(kStopAfterSummary, "");
  start.environment.emplace("LOG_DIR", kStopAfterSummary);
  return run(dir, start);
}

// The configuration messages before the summary's opening empty line.
std::vector<std::string> fileMessages(const Outcome& outcome) {
  std::vector<std::string> out;
  for (const auto& m : outcome.messages) {
    if (m.empty()) break;
    out.push_back(m);
  }
  return out;
}

// Summary line `n` (1 to 23) when the summary was printed.
std::string summaryLine(const Outcome& outcome, size_t n) {
  for (size_t i = 0; i + 1 < outcome.messages.size(); ++i) {
    if (outcome.messages[i].empty() && outcome.messages[i + 1].rfind("╔", 0) == 0) {
      return i + n - 1 < outcome.messages.size() ? outcome.messages[i + n - 1] : "<missing>";
    }
  }
  return "<no summary>";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(StartupTest, MissingJwtSecretStopsBeforeTheSummary) {
  TempDir dir;
  Outcome outcome = run(dir, {});
  EXPECT_TRUE(outcome.process.exited);
  EXPECT_EQ(outcome.process.exitCode, 1);
  EXPECT_EQ(outcome.messages, (std::vector<std::string>{
                                  "🔍 Detected environment: development",
                                  "❌ Not found: .env",
                                  "❌ Not found: .env.development",
                                  "❌ Required environment variable JWT_SECRET is not set",
                              }));
  EXPECT_EQ(outcome.process.out, "");
}

TEST(StartupTest, EmptyJwtSecretInTheRealEnvironmentIsNotReplacedByAFile) {
  TempDir dir;
  Outcome outcome = run(dir, {{{"JWT_SECRET", ""}}, {{".env", "JWT_SECRET=from-file\n"}}});
  EXPECT_EQ(outcome.process.exitCode, 1);
  ASSERT_FALSE(outcome.messages.empty());
  EXPECT_EQ(outcome.messages.back(), "❌ Required environment variable JWT_SECRET is not set");
  EXPECT_EQ(summaryLine(outcome, 2), "<no summary>");
}

TEST(StartupTest, InvalidServerModeNamesTheAcceptedModes) {
  TempDir dir;
  Outcome outcome = run(dir, {{{"SERVER_MODE", "fast"}, {"JWT_SECRET", "s"}}});
  EXPECT_TRUE(outcome.process.exited);
  EXPECT_NE(outcome.process.exitCode, 0);
  const std::string& err = outcome.process.err;
  for (const char* part : {"fast", "debug", "release", "test"})
    EXPECT_TRUE(contains(err, part)) << err;
  EXPECT_FALSE(contains(err, "Detected environment")) << "the check comes before anything else";
}

TEST(StartupTest, BadTuningSettingStopsBeforeTheSummary) {
  struct Case {
    const char* name;
    const char* bad;
    const char* message;
  };
  const Case cases[] = {
      {"HTTP_THREADS", "0", "❌ HTTP_THREADS must be an integer from 1 to 1024, got \"0\""},
      {"MAX_BODY_BYTES", "0",
       "❌ MAX_BODY_BYTES must be an integer from 1 to 1073741824, got \"0\""},
      {"DB_CONNECTIONS_PER_THREAD", "0",
       "❌ DB_CONNECTIONS_PER_THREAD must be an integer from 1 to 64, got \"0\""},
      {"BCRYPT_THREADS", "0", "❌ BCRYPT_THREADS must be an integer from 1 to 1024, got \"0\""},
      {"SHUTDOWN_TIMEOUT_SECONDS", "-1",
       "❌ SHUTDOWN_TIMEOUT_SECONDS must be an integer from 0 to 3600, got \"-1\""},
      {"DB_PREPARED_STATEMENTS", "off",
       "❌ DB_PREPARED_STATEMENTS must be true or false, got \"off\""},
  };
  for (const auto& [name, bad, message] : cases) {
    TempDir dir;
    Outcome outcome = run(dir, {{{"JWT_SECRET", "s"}, {name, bad}}});
    EXPECT_EQ(outcome.process.exitCode, 1) << name;
    ASSERT_FALSE(outcome.messages.empty()) << name;
    EXPECT_EQ(outcome.messages.back(), message);
    EXPECT_EQ(summaryLine(outcome, 2), "<no summary>") << name;
    EXPECT_EQ(outcome.process.out, "") << name;
  }
}

struct FlowCase {
  std::string name;
  Start start;
  std::vector<std::string> fileMessages;  // before the summary
  // Summary lines by number (1 to 23) and what they must hold.
  std::vector<std::pair<size_t, std::string>> summary;
  friend void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }
};

class ConfigurationFlowTest : public ::testing::TestWithParam<FlowCase> {};

TEST_P(ConfigurationFlowTest, MessagesAndSummary) {
  const FlowCase& c = GetParam();
  Outcome outcome = runUpToTheSummary(c.start);
  EXPECT_EQ(fileMessages(outcome), c.fileMessages) << outcome.process.err;
  for (const auto& [n, want] : c.summary)
    EXPECT_EQ(summaryLine(outcome, n), want) << "line " << n;
  EXPECT_EQ(summaryLine(outcome, 23), "");
  EXPECT_EQ(outcome.process.exitCode, 1);  // the logger cannot start in a regular file
}

std::string line(const std::string& label, const std::string& value, size_t width) {
  std::string padded = value;
  // The values below are ASCII, so bytes are code points here.
  if (padded.size() < width) padded.append(width - padded.size(), ' ');
  return "║  " + label + padded + std::string(30, ' ') + "║";
}
std::string environmentLine(const std::string& v) {
  return line("🌍 ENVIRONMENT: ", v, 15);
}
std::string modeLine(const std::string& v) {
  return line("🚀 MODE: ", v, 20);
}
std::string levelLine(const std::string& v) {
  return line("📊 LOG LEVEL: ", v, 15);
}
std::string portLine(const std::string& v) {
  return line("🌐 PORT: ", v, 20);
}
std::string fileLine(const std::string& environment) {
  return "║     • .env." + environment + " (environment-specific)                     ║";
}
std::string databaseLine(const std::string& masked) {
  return "║     • Database: " + masked + " ║";
}

const std::string kSecret = "JWT_SECRET";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationFlowTest,
    ::testing::Values(
        FlowCase{
            "defaults",
            {{{kSecret, "s"}}, {}},
            {"🔍 Detected environment: development", "❌ Not found: .env",
             "❌ Not found: .env.development"},
            {{5, environmentLine("DEVELOPMENT")},
             {6, modeLine("debug")},
             {7, line("🔧 DEBUG: ", "true", 20)},
             {8, levelLine("debug")},
             {9, portLine("8080")},
             {10, line("📈 METRICS PORT: ", "9090", 15)},
             {11, line("📝 LOG DIR: ", kStopAfterSummary, 20)},
             {12, line("📦 LOG VOLUME: ", "quorrel_logs", 18)},
             {16, fileLine("development")},
             {19,
              databaseLine("postgres://postgres:***@localhost:5432/quorrel_db?sslmode=disable")},
             {20, "║     • JWT Secret: *** ║"}}},
        FlowCase{
            "upperCaseEnvironmentIsLowerCasedWithoutAliasForTheFile",
            {{{kSecret, "s"}, {"ENVIRONMENT", "PROD"}}, {}},
            {"🔍 Detected environment: prod", "❌ Not found: .env", "❌ Not found: .env.prod"},
            {{5, environmentLine("PRODUCTION")},
             {6, modeLine("release")},
             {7, line("🔧 DEBUG: ", "false", 20)},
             {8, levelLine("info")},
             {16, fileLine("production")},
             {19,
              databaseLine("postgres://postgres:***@postgres:5432/quorrel_db?sslmode=require")}}},
        FlowCase{"releaseServerModeOnlyPicksTheFile",
                 {{{kSecret, "s"}, {"SERVER_MODE", "release"}}, {}},
                 {"🔍 Detected environment: production", "❌ Not found: .env",
                  "❌ Not found: .env.production"},
                 {{5, environmentLine("DEVELOPMENT")}, {6, modeLine("debug")}}},
        FlowCase{"releaseServerModeWithAFileSettingTheEnvironment",
                 {{{kSecret, "s"}, {"SERVER_MODE", "release"}},
                  {{".env.production", "ENVIRONMENT=production\nPORT=7000\n"}}},
                 {"🔍 Detected environment: production", "❌ Not found: .env",
                  "✅ Loaded: .env.production"},
                 {{5, environmentLine("PRODUCTION")}, {9, portLine("7000")}}},
        FlowCase{
            "environmentFromDotEnvCountsOnlyAfterMerging",
            {{{kSecret, "s"}},
             {{".env", "ENVIRONMENT=staging\n"}, {".env.staging", "PORT=7001\n"}}},
            {"🔍 Detected environment: development", "✅ Loaded: .env",
             "❌ Not found: .env.development"},
            {{5, environmentLine("STAGING")},
             {6, modeLine("release")},
             {9, portLine("8080")},
             {16, fileLine("staging")},
             {19,
              databaseLine("postgres://postgres:***@postgres:5432/quorrel_db?sslmode=disable")}}},
        FlowCase{"unknownEnvironmentWarnsAndFallsBack",
                 {{{kSecret, "s"}, {"ENVIRONMENT", "qa"}}, {{".env.qa", "PORT=7002\n"}}},
                 {"🔍 Detected environment: qa", "❌ Not found: .env", "✅ Loaded: .env.qa",
                  "⚠️  Unknown environment 'qa', defaulting to development"},
                 {{5, environmentLine("DEVELOPMENT")},
                  {9, portLine("7002")},
                  {16, fileLine("development")}}},
        FlowCase{"dotEnvWinsOverTheEnvironmentFile",
                 {{{kSecret, "s"}, {"ENVIRONMENT", "staging"}},
                  {{".env", "PORT=8081\n"}, {".env.staging", "PORT=8082\nMETRICS_PORT=9191\n"}}},
                 {"🔍 Detected environment: staging", "✅ Loaded: .env", "✅ Loaded: .env.staging"},
                 {{9, portLine("8081")}, {10, line("📈 METRICS PORT: ", "9191", 15)}}},
        FlowCase{"realEnvironmentWinsOverBothFiles",
                 {{{kSecret, "s"}, {"ENVIRONMENT", "staging"}, {"PORT", "9000"}},
                  {{".env", "PORT=8081\n"}, {".env.staging", "PORT=8082\n"}}},
                 {"🔍 Detected environment: staging", "✅ Loaded: .env", "✅ Loaded: .env.staging"},
                 {{9, portLine("9000")}}},
        FlowCase{"emptyRealValueStillWinsAndMeansTheDefault",
                 {{{kSecret, "s"}, {"PORT", ""}}, {{".env", "PORT=8081\n"}}},
                 {"🔍 Detected environment: development", "✅ Loaded: .env",
                  "❌ Not found: .env.development"},
                 {{9, portLine("8080")}}},
        FlowCase{"secretFromAFile",
                 {{}, {{".env", "JWT_SECRET=from-file\n"}}},
                 {"🔍 Detected environment: development", "✅ Loaded: .env",
                  "❌ Not found: .env.development"},
                 {{20, "║     • JWT Secret: *** ║"}}},
        FlowCase{"malformedFileIsRejectedWhole",
                 {{{kSecret, "s"}}, {{".env", "PORT=8081\nJUSTAKEY\nMETRICS_PORT=9191\n"}}},
                 {"🔍 Detected environment: development",
                  "⚠️  Warning: Could not load .env: unexpected character \"\\n\" in variable "
                  "name near \"JUSTAKEY\\nMETRICS_PORT=9191\\n\"",
                  "❌ Not found: .env.development"},
                 {{9, portLine("8080")}, {10, line("📈 METRICS PORT: ", "9090", 15)}}},
        FlowCase{"commentsAndReferencesInAFile",
                 {{{kSecret, "s"}},
                  {{".env", "PORT=8081 # the API\nLOG_VOLUME=$A/x\nA=1\nMETRICS_PORT=${A}0\n"}}},
                 {"🔍 Detected environment: development", "✅ Loaded: .env",
                  "❌ Not found: .env.development"},
                 {{9, portLine("8081")},
                  {10, line("📈 METRICS PORT: ", "10", 15)},
                  {12, line("📦 LOG VOLUME: ", "/x", 18)}}},
        FlowCase{"longLogVolumePushesTheBorderOut",
                 {{{kSecret, "s"}, {"LOG_VOLUME", "a-volume-name-longer-than-eighteen"}}, {}},
                 {"🔍 Detected environment: development", "❌ Not found: .env",
                  "❌ Not found: .env.development"},
                 {{12, "║  📦 LOG VOLUME: a-volume-name-longer-than-eighteen" +
                           std::string(30, ' ') + "║"}}},
        FlowCase{"explicitDatabaseUrls",
                 {{{kSecret, "s"}, {"DATABASE_URL", "postgres://app@db.internal:6543/x"}}, {}},
                 {"🔍 Detected environment: development", "❌ Not found: .env",
                  "❌ Not found: .env.development"},
                 {{19, databaseLine("postgres://app@db.internal:6543/x")}}},
        FlowCase{"databaseUrlWithoutSchemeIsHidden",
                 {{{kSecret, "s"}, {"DATABASE_URL", "host=db password=secret"}}, {}},
                 {"🔍 Detected environment: development", "❌ Not found: .env",
                  "❌ Not found: .env.development"},
                 {{19, databaseLine("***")}}}),
    [](const auto& info) { return info.param.name; });

TEST(StartupTest, UnreadableEnvironmentFileWarnsAndStartUpGoesOn) {
  TempDir dir;
  dir.WriteFile(kStopAfterSummary, "");
  ASSERT_EQ(::mkdir((dir / ".env").c_str(), 0755), 0);  // a directory cannot be read as a file
  Outcome outcome = run(dir, {{{kSecret, "s"}, {"LOG_DIR", kStopAfterSummary}}});
  const auto messages = fileMessages(outcome);
  ASSERT_EQ(messages.size(), 3u) << outcome.process.err;
  EXPECT_EQ(messages[1], "⚠️  Warning: Could not load .env: read .env: is a directory");
  EXPECT_NE(summaryLine(outcome, 2), "<no summary>");
}

TEST(StartupTest, LoggerThatCannotStartReportsOnePlainLine) {
  TempDir dir;
  dir.WriteFile("file", "");
  Outcome outcome = run(dir, {{{kSecret, "s"}, {"LOG_DIR", "file/logs"}}});
  EXPECT_TRUE(outcome.process.exited);
  EXPECT_EQ(outcome.process.exitCode, 1);
  EXPECT_EQ(outcome.process.out, "") << "nothing on standard output";
  ASSERT_GE(outcome.messages.size(), 27u) << outcome.process.err;
  EXPECT_EQ(summaryLine(outcome, 23), "");
  EXPECT_EQ(outcome.messages.size(), 27u) << "three file messages, 23 summary lines, the failure";
  const std::regex failure(
      R"re(^<no prefix> time="\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})" )re"
      R"re(level=fatal msg="Failed to initialize logger:mkdir file: not a directory"$)re");
  EXPECT_TRUE(std::regex_match(outcome.messages.back(), failure)) << outcome.messages.back();
}

TEST(StartupTest, FirstStructuredEntryOnStandardOutputAndInTheLogFile) {
  TempDir dir;
  Outcome outcome = run(
      dir,
      {{{kSecret, "s"},
        {"ENVIRONMENT", "stage"},
        {"LOG_DIR", "logs//"},
        {"TZ", "UTC-02:00"},
        // Nothing listens there, should later start-up steps need it.
        {"DATABASE_URL", "postgres://u@127.0.0.1:" + std::to_string(test_support::FreeTcpPort()) +
                             "/x?connect_timeout=2"}}});
  EXPECT_FALSE(outcome.process.timedOut);
  const auto out = SplitLines(outcome.process.out);
  ASSERT_FALSE(out.empty()) << outcome.process.err;
  const std::regex first(
      R"(^\{"environment":"staging","level":"info","message":"Logger initialized successfully",)"
      R"("service":"quorrel-app","timestamp":"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\+02:00",)"
      R"("version":"1\.0\.0"\}$)");
  EXPECT_TRUE(std::regex_match(out[0], first)) << out[0];
  // The file holds the same lines, in the same order.
  EXPECT_EQ(test_support::ReadFile(dir / "logs/app.log"), outcome.process.out);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "logs/app.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "0666 less the usual umask";
}

}  // namespace
}  // namespace quorrel
