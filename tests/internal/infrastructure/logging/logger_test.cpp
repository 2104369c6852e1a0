/*
 * Checks a JSON line logger from the entry encoder up to the start-up function. The first tests
 * call the encoder, the timestamp formatter and the level parser directly and compare exact
 * results, with the time passed in as text so that no clock is involved. A small in-memory logger
 * then exercises the calls inherited from the base class. The later tests let the real logger
 * append to files in a temporary directory and read them back, covering thresholds, failing
 * outputs, competing threads and process exit, and the last ones start it from a configuration.
 */
#include "internal/infrastructure/logging/logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "internal/infrastructure/config/config.hpp"
#include "tests/support/process/process.hpp"

namespace quorrel::logging {
namespace {

using test_support::ReadFile;
using test_support::SplitLines;
using test_support::TempDir;

// The same instant as 1760107168 with an offset of 7200 seconds in the timestamp test. The encoder
// copies this text into the entry as it is.
constexpr std::string_view kTime = "2025-10-10T16:39:28+02:00";

// Encodes one entry into an empty string and returns it with its closing newline. A failed
// encoding is recorded as a test failure, but the helper still returns, so the caller's comparison
// fails as well.
std::string line(Level level, std::string_view message, const LogFields* fields) {
  std::string out;
  auto encoded = AppendEntryLine(out, kTime, level, message, fields);
  // The message is streamed only when the check fails, so error() is not called on a successful
  // result.
  EXPECT_TRUE(encoded.ok()) << encoded.error().Message();
  return out;
}

// Each case compares the complete line, so a change in key order, spacing or escaping shows up.
// The closing newline is a separate ordinary literal, because inside a raw string it would be a
// backslash and an n.
TEST(EntryLineTest, KeysInByteOrderWithTheEntrysOwnKeys) {
  struct Case {
    std::string name;
    Level level;
    std::string message;
    LogFields fields;
    std::string want;
  } cases[] = {
      {"firstEntry",
       Level::Info,
       "Logger initialized successfully",
       {{"service", "quorrel-app"}, {"environment", "development"}, {"version", "1.0.0"}},
       R"({"environment":"development","level":"info","message":"Logger initialized )"
       R"(successfully","service":"quorrel-app","timestamp":"2025-10-10T16:39:28+02:00",)"
       R"("version":"1.0.0"})"
       "\n"},
      {"noFields",
       Level::Warning,
       "",
       {},
       R"({"level":"warning","message":"","timestamp":"2025-10-10T16:39:28+02:00"})"
       "\n"},
      {"collidingNamesMoved",
       Level::Error,
       "m",
       {{"timestamp", "2020-01-01T00:00:00Z"}, {"message", "x"}, {"level", 3}},
       R"({"fields.level":3,"fields.message":"x","fields.timestamp":"2020-01-01T00:00:00Z",)"
       R"("level":"error","message":"m","timestamp":"2025-10-10T16:39:28+02:00"})"
       "\n"},
      {"renamedWinsOverExplicitFieldsKey",
       Level::Info,
       "m",
       {{"fields.level", "explicit"}, {"level", "renamed"}},
       R"({"fields.level":"renamed","level":"info","message":"m",)"
       R"("timestamp":"2025-10-10T16:39:28+02:00"})"
       "\n"},
      {"byteOrder",
       Level::Debug,
       "m",
       {{"b", 1}, {"B", 2}, {"_", 3}, {"a1", 4}, {"\xc3\xa9", 5}},
       R"({"B":2,"_":3,"a1":4,"b":1,"level":"debug","message":"m",)"
       R"("timestamp":"2025-10-10T16:39:28+02:00","é":5})"
       "\n"},
      {"valueForms",
       Level::Info,
       "m",
       {{"a", std::int64_t{-42}},
        {"b", std::numeric_limits<std::uint64_t>::max()},
        {"c", true},
        {"d", 1.5},
        {"e", 0.0},
        {"f", base::Error::New("boom <x>")},
        {"g", JsonFragment{R"("2024-03-05T16:39:28.12Z")"}},
        {"h", JsonFragment{"[1,2]"}}},
       R"({"a":-42,"b":18446744073709551615,"c":true,"d":1.5,"e":0,"f":"boom \u003cx\u003e",)"
       R"("g":"2024-03-05T16:39:28.12Z","h":[1,2],"level":"info","message":"m",)"
       R"("timestamp":"2025-10-10T16:39:28+02:00"})"
       "\n"},
      {"escaping",
       Level::Info,
       "<a> & \"q\" \\ \n\t\x01 \xff \xe2\x80\xa8 🚀",
       {},
       R"({"level":"info","message":"\u003ca\u003e \u0026 \"q\" \\ \n\t\u0001 \ufffd \u2028 🚀",)"
       R"("timestamp":"2025-10-10T16:39:28+02:00"})"
       "\n"},
  };
  // The case name is printed on failure, since the compared lines alone do not say which row they
  // belong to.
  for (const auto& c : cases)
    EXPECT_EQ(line(c.level, c.message, &c.fields), c.want) << c.name;
}

// A key is held once, with the latest value. This covers both ways of repeating it, inside the
// initializer list and through Set, and size() must count one field rather than three.
TEST(EntryLineTest, SettingAKeyAgainReplacesItsValue) {
  LogFields fields{{"k", "first"}, {"k", "second"}};
  fields.Set("k", "third");
  EXPECT_EQ(fields.size(), 1u);
  EXPECT_EQ(line(Level::Info, "m", &fields),
            R"({"k":"third","level":"info","message":"m","timestamp":"2025-10-10T16:39:28+02:00"})"
            "\n");
}

TEST(EntryLineTest, ManyFieldsBeyondTheInlineCapacity) {
  LogFields fields;
  // The keys run from k100 to k139. With three digits each, their byte order equals their numeric
  // order, so the first and last fields can be predicted.
  for (int i = 0; i < 40; ++i)
    fields.Set("k" + std::to_string(100 + i), i);
  std::string out = line(Level::Info, "m", &fields);
  // rfind with position 0 can match only at the start, which makes this a prefix test: the line
  // must open with the two smallest keys.
  EXPECT_EQ(out.rfind(R"({"k100":0,"k101":1,)", 0), 0u) << out;
  // The own key "level" must follow directly after the last field, as 'l' sorts after 'k'.
  EXPECT_NE(out.find(R"("k139":39,"level":"info")"), std::string::npos) << out;
}

// An entry is encoded completely or not at all. The caller may already hold text in the string,
// and a half-written line appended to it would corrupt the log.
TEST(EntryLineTest, UnencodableValueLeavesTheOutputUntouched) {
  struct Case {
    FieldValue value;
    std::string error;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "unsupported value: -Inf"},
      {JsonFragment{}, "empty JSON fragment"},
  };
  for (const auto& c : cases) {
    // The bad value sits under the last key, so "a", "level", "message" and "timestamp" sort
    // before it. An encoder that appended as it went and did not roll back would leave them in the
    // output.
    LogFields fields{{"a", "fine"}, {"z", c.value}};
    std::string out = "before";
    auto encoded = AppendEntryLine(out, kTime, Level::Info, "m", &fields);
    // Asserted, not merely expected, because error() is read on the next line.
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().Message(), c.error);
    EXPECT_EQ(out, "before");
  }
}

// The offset is given in seconds east of UTC and shifts the printed clock time, while the instant
// stays the same: 14:39:28Z with -19800 seconds reads 09:09:28-05:30. Offset 0 prints Z instead of
// +00:00. The rows also cover leap days, an offset that carries the date from February into March,
// and a second before the epoch.
TEST(TimestampTest, Rfc3339AtWholeSeconds) {
  struct Case {
    std::int64_t seconds;
    int offset;
    std::string want;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {1760107168, 7200, "2025-10-10T16:39:28+02:00"},
      {1760107168, 0, "2025-10-10T14:39:28Z"},
      {1760107168, -(5 * 3600 + 30 * 60), "2025-10-10T09:09:28-05:30"},
      {1709251199, 0, "2024-02-29T23:59:59Z"},
      {1709251199, 3600, "2024-03-01T00:59:59+01:00"},
      {-1, 0, "1969-12-31T23:59:59Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatTimestamp(c.seconds, c.offset), c.want) << c.seconds << " " << c.offset;
}

// Both "warn" and "warning" are accepted. Text is not trimmed, so "debug " with its trailing space
// counts as unknown and falls back to Info, as does empty text.
TEST(LevelTest, ParsedCaseInsensitivelyUnknownIsInfo) {
  struct Case {
    const char* text;
    Level want;
  } cases[] = {
      {"panic", Level::Panic},  {"FATAL", Level::Fatal},     {"Error", Level::Error},
      {"warn", Level::Warning}, {"WARNING", Level::Warning}, {"info", Level::Info},
      {"Debug", Level::Debug},  {"trace", Level::Trace},     {"", Level::Info},
      {"verbose", Level::Info}, {"debug ", Level::Info},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseLevel(c.text), c.want) << c.text;
  // The printed name is the long form, whichever spelling was parsed.
  EXPECT_EQ(LevelName(Level::Warning), "warning");
}

// A Logger of our own that keeps what it is handed, to check the contract's front-ends.
class RecordingLogger : public Logger {
 public:
  explicit RecordingLogger(Level threshold) : threshold_(threshold) {}
  // Levels are ordered from severe to verbose, so the smaller value is the more urgent one. With
  // the threshold at Info, Warning and Error pass and Debug does not.
  bool IsEnabled(Level level) const override { return level <= threshold_; }
  void Write(Level level, const LogFields* fields, std::string_view message) override {
    std::string out;
    // A failed assertion returns from Write before the line is stored. The fixed time "T" keeps
    // the expected lines independent of the clock.
    ASSERT_TRUE(AppendEntryLine(out, "T", level, message, fields).ok());
    lines.push_back(out);
  }
  // Encoded entries in the order of the calls, each with its closing newline.
  std::vector<std::string> lines;

 private:
  Level threshold_;
};

// Goes through the convenience calls of the base class, which must end in the Write above with the
// right level, fields and message.
TEST(LoggerContractTest, MessagesFieldsAndThreshold) {
  RecordingLogger logger(Level::Info);
  const base::Error err = base::Error::New("disk full");
  logger.Info("a <b>");
  logger.Warn("disk almost full");
  logger.Error("disk full");
  // The fields belong to this one entry. The next call on the same logger must come out without
  // user_id.
  logger.WithFields({{"user_id", 7}}).Info("with fields");
  logger.Info("no fields carried over");
  // The error is added as a field named "error" holding its message text.
  logger.WithError(err).Error("failed");
  logger.WithFields({{"x", 1}}).Debug("below the threshold");
  // Seven calls but six lines: the Debug entry is above the threshold value and must not reach
  // Write. The check also guards the indexing below.
  ASSERT_EQ(logger.lines.size(), 6u);
  EXPECT_EQ(logger.lines[0], R"({"level":"info","message":"a \u003cb\u003e","timestamp":"T"})"
                             "\n");
  EXPECT_EQ(logger.lines[1], R"({"level":"warning","message":"disk almost full","timestamp":"T"})"
                             "\n");
  EXPECT_EQ(logger.lines[2], R"({"level":"error","message":"disk full","timestamp":"T"})"
                             "\n");
  EXPECT_EQ(logger.lines[3],
            R"({"level":"info","message":"with fields","timestamp":"T","user_id":7})"
            "\n");
  EXPECT_EQ(logger.lines[4],
            R"({"level":"info","message":"no fields carried over","timestamp":"T"})"
            "\n");
  EXPECT_EQ(logger.lines[5],
            R"({"error":"disk full","level":"error","message":"failed","timestamp":"T"})"
            "\n");
}

// A StructuredLogger writing to files of a temporary directory.
class StructuredLoggerTest : public ::testing::Test {
 protected:
  // Opens a file of the temporary directory for appending and returns its descriptor. A helper
  // that returns a value cannot use ASSERT, so a failed open is recorded and the negative
  // descriptor is still returned.
  int open(const std::string& name) {
    const int fd = dir_.OpenForAppend(name);
    EXPECT_GE(fd, 0);
    return fd;
  }
  std::string read(const std::string& name) const { return ReadFile(dir_ / name); }
  TempDir dir_;
};

TEST_F(StructuredLoggerTest, ThresholdDecidesWhatReachesBothOutputs) {
  // The braces list the outputs in writing order, each with the name used in error reports. The
  // last argument is the descriptor that receives the logger's own failure reports.
  StructuredLogger logger(ParseLevel("info"),
                          {{open("out"), "out", true}, {open("file"), "file", true}}, open("err"));
  logger.WithFields({}).Debug("debug entry");
  logger.Info("info entry");
  logger.Warn("warning entry");
  logger.Error("error entry");
  // Read without a Flush, so the test relies on each entry being in the file once its call has
  // returned.
  const auto lines = SplitLines(read("out"));
  ASSERT_EQ(lines.size(), 3u) << read("out");
  EXPECT_NE(lines[0].find(R"("level":"info","message":"info entry")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("level":"warning","message":"warning entry")"), std::string::npos);
  EXPECT_NE(lines[2].find(R"("level":"error","message":"error entry")"), std::string::npos);
  // Both outputs must hold the same bytes, timestamps included, so an entry is encoded once and
  // not separately for each output.
  EXPECT_EQ(read("file"), read("out"));
  EXPECT_EQ(read("err"), "");
}

TEST_F(StructuredLoggerTest, OwnTimestampIsLocalTimeAtWholeSeconds) {
  const char* oldZone = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned. An unset variable is
  // told apart from an empty one by the pointer, which is tested again when restoring.
  const std::string savedZone = oldZone ? oldZone : "";
  ::setenv("TZ", "UTC-02:00", 1);  // two hours east of UTC
  ::tzset();
  StructuredLogger logger(Level::Info, {{open("out"), "out", true}});
  // The logger reads the same clock; std::time may trail it by a clock tick at a second's edge.
  const auto seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The clock is read before and after the entry, and any second in between is accepted, so the
  // test does not fail when a second passes during the call.
  const std::int64_t before = seconds();
  // A thread of its own, so that no timestamp remembered from another zone is reused.
  std::thread([&] { logger.WithFields({{"timestamp", "mine"}}).Info("m"); }).join();
  const std::int64_t after = seconds();
  // The zone is restored before the first assertion that can leave the test early, so later tests
  // do not run in the changed zone.
  if (oldZone) {
    ::setenv("TZ", savedZone.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();

  const std::string out = read("out");
  EXPECT_NE(out.find(R"("fields.timestamp":"mine")"), std::string::npos) << out;
  // The opening quote in the pattern keeps it from matching "fields.timestamp", which comes
  // earlier in the line.
  const auto at = out.find(R"("timestamp":")");
  ASSERT_NE(at, std::string::npos) << out;
  // The pattern is 13 characters long, so the value starts at `at + 13` and runs to the next
  // quote.
  const std::string stamp = out.substr(at + 13, out.find('"', at + 13) - at - 13);
  bool matches = false;
  for (std::int64_t t = before; t <= after; ++t)
    matches = matches || stamp == FormatTimestamp(t, 7200);
  EXPECT_TRUE(matches) << stamp;
  // Checked on its own as well, so that a wrong offset is reported plainly. The last six
  // characters are the sign, hours, colon and minutes.
  EXPECT_EQ(stamp.substr(stamp.size() - 6), "+02:00");
}

TEST_F(StructuredLoggerTest, FailedWriteSkipsTheRemainingOutputsAndIsReported) {
  // On Linux this device accepts being opened but fails every write with "no space left on
  // device", which gives a dependable write error.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // The failing output is listed first. With the order reversed the file would already hold the
  // entry before the error occurred, and skipping could not be observed.
  StructuredLogger logger(Level::Info, {{full, "/dev/full", true}, {open("file"), "file", true}},
                          open("err"));
  logger.Info("lost");
  EXPECT_EQ(read("file"), "");
  // The report names the output by the text given beside its descriptor.
  EXPECT_EQ(read("err"), "Failed to write to log, write /dev/full: no space left on device\n");
}

TEST_F(StructuredLoggerTest, UnencodableEntryIsNotWrittenAndIsReported) {
  StructuredLogger logger(Level::Info, {{open("out"), "out", true}}, open("err"));
  // NaN has no JSON form, so encoding fails before anything is written. The entry after it must
  // still get through, which shows that one bad entry does not stop the logger.
  logger.WithFields({{"ratio", std::numeric_limits<double>::quiet_NaN()}}).Info("m");
  logger.Info("next");
  EXPECT_EQ(SplitLines(read("out")).size(), 1u);
  EXPECT_EQ(read("err"),
            "Failed to obtain reader, failed to marshal fields to JSON, unsupported value: NaN\n");
}

// Eight threads share one logger. Lines must stay whole, both files must list them in the same
// order, and the entries of each thread must keep the order in which it logged them.
TEST_F(StructuredLoggerTest, ConcurrentEntriesNeverInterleaveAndAgreeInOrder) {
  StructuredLogger logger(Level::Info, {{open("out"), "out", true}, {open("file"), "file", true}});
  constexpr int kThreads = 8;
  constexpr int kEntries = 300;
  const std::string padding(300, 'x');  // long enough that a torn write would show
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop variable changes while the thread
    // runs. The logger and the padding are captured by reference and outlive the threads, which
    // are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEntries; ++i)
        logger.WithFields({{"thread", t}, {"i", i}, {"pad", padding}}).Info("entry");
    });
  }
  for (auto& thread : threads)
    thread.join();
  // Entries may still be queued when the threads have ended, so the files are read only after
  // this.
  logger.Flush();
  const std::string out = read("out");
  // Equal text means equal order on both outputs, so the checks below need to look at just one of
  // them.
  EXPECT_EQ(read("file"), out);
  const auto lines = SplitLines(out);
  // 8 threads times 300 entries make 2400 lines; a lost or split entry changes the count.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEntries));
  // For each thread, the number its next entry must carry.
  std::vector<int> next(kThreads, 0);
  for (const auto& l : lines) {
    ASSERT_EQ(l.front(), '{');
    ASSERT_EQ(l.back(), '}');
    // The offsets are the lengths of the searched keys, 9 for "thread": and 4 for "i":, so stoi
    // starts at the number and stops at the comma behind it.
    int t = std::stoi(l.substr(l.find(R"("thread":)") + 9));
    int i = std::stoi(l.substr(l.find(R"("i":)") + 4));
    ASSERT_EQ(i, next[t]) << "entries of one thread keep their order";
    ++next[t];
  }
}

// Fatal ends the process, so each block runs in a child process of the death test. The children
// append to the file and the parent reads it afterwards.
TEST_F(StructuredLoggerTest, FatalWritesTheEntryThenExitsWithStatusOne) {
  const std::string file = dir_ / "file";
  EXPECT_EXIT(
      {
        StructuredLogger logger(Level::Info, {{open("file"), "file", true}});
        logger.WithFields({{"k", "v"}}).Fatal("going down");
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(
      {
        StructuredLogger logger(Level::Info, {{open("file"), "file", true}});
        logger.Fatal("code 7");
      },
      ::testing::ExitedWithCode(1), "");
  const auto lines = SplitLines(ReadFile(file));
  // One line from each child, in the order they ran. The second is added behind the first because
  // the file is opened for appending.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("k":"v","level":"fatal","message":"going down")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("level":"fatal","message":"code 7")"), std::string::npos);
}

// Other threads keep the writer busy, so that entries queue behind it; the fatal entry must
// still be out before the process ends.
TEST_F(StructuredLoggerTest, FatalEntryIsWrittenEvenBehindABacklog) {
  // The path is built in the parent, which reads the file after the child has exited.
  const std::string file = dir_ / "file";
  EXPECT_EXIT(
      {
        StructuredLogger logger(Level::Info, {{open("file"), "file", true}});
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
          // These threads loop for ever and are not joined; the exit inside Fatal is what ends
          // them. If Fatal returned, destroying the joinable threads would terminate the child and
          // the exit status check would fail.
          threads.emplace_back([&logger] {
            for (;;)
              logger.Info("busy");
          });
        }
        for (int i = 0; i < 2000; ++i)
          logger.Info("busy");
        logger.Fatal("the last word");
      },
      ::testing::ExitedWithCode(1), "");
  const std::string written = ReadFile(file);
  // Searched for in the whole text, not expected as the last line, since the other threads may
  // still write while the process is ending.
  EXPECT_NE(written.find(R"("level":"fatal","message":"the last word")"), std::string::npos);
}

// Plain text bypasses the JSON encoding and the second output, but keeps its place among the
// entries on the first.
TEST_F(StructuredLoggerTest, PlainTextGoesToTheFirstOutputInOrderWithEntries) {
  StructuredLogger logger(Level::Info, {{open("out"), "out", true}, {open("file"), "file", true}},
                          open("err"));
  logger.Info("before");
  logger.WritePlain("plain text\n");
  // Empty text must not add a line, so the first output has three lines and not four.
  logger.WritePlain("");
  logger.Info("after");
  logger.Flush();
  const auto out = SplitLines(read("out"));
  ASSERT_EQ(out.size(), 3u) << read("out");
  EXPECT_NE(out[0].find(R"("message":"before")"), std::string::npos);
  EXPECT_EQ(out[1], "plain text");
  EXPECT_NE(out[2].find(R"("message":"after")"), std::string::npos);
  const auto file = SplitLines(read("file"));
  ASSERT_EQ(file.size(), 2u) << read("file");
  // The second file holds the same two entries with the plain line left out between them.
  EXPECT_EQ(file[0], out[0]);
  EXPECT_EQ(file[1], out[2]);
}

// An entry with a plain line after it: the entry where the threshold lets it through, the plain
// line on the first output right after it in any case, nothing of a line it cannot encode.
TEST_F(StructuredLoggerTest, EntryThenPlainLine) {
  // One row gives the call and what each of the three files must show. For an unencodable entry
  // that is the plain line alone on the first output, nothing in the file and a report on the
  // error output.
  struct Case {
    const char* name;
    Level level;
    double value;  // NaN cannot be encoded
    const char* plain;
    int outLines;       // lines on the first output
    bool entryWritten;  // the entry, on both outputs
    bool reported;      // on the error output
  };
  const Case cases[] = {
      {"entry and line", Level::Info, 1.5, "access line\n", 2, true, false},
      {"entry without a line", Level::Warning, 1.5, "", 1, true, false},
      {"below the threshold", Level::Debug, 1.5, "access line\n", 1, false, false},
      {"nothing at all", Level::Debug, 1.5, "", 0, false, false},
      {"unencodable entry", Level::Error, std::numeric_limits<double>::quiet_NaN(), "access line\n",
       1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each row; the files are opened for appending, so a shared one would
    // carry lines over from the row before.
    TempDir dir;
    StructuredLogger logger(
        Level::Info,
        {{dir.OpenForAppend("out"), "out", true}, {dir.OpenForAppend("file"), "file", true}},
        dir.OpenForAppend("err"));
    const LogFields fields{{"value", c.value}};
    logger.WriteThenPlain(c.level, &fields, "the entry", c.plain);
    logger.Flush();
    const auto out = SplitLines(ReadFile(dir / "out"));
    const auto file = SplitLines(ReadFile(dir / "file"));
    // Stops the test on a wrong count, which keeps out[0] and out.back() below from reading an
    // empty vector.
    ASSERT_EQ(out.size(), static_cast<size_t>(c.outLines)) << ReadFile(dir / "out");
    if (c.entryWritten) {
      EXPECT_NE(out[0].find(R"("message":"the entry","timestamp")"), std::string::npos);
      EXPECT_NE(out[0].find(R"("value":1.5)"), std::string::npos);
      ASSERT_EQ(file.size(), 1u);
      EXPECT_EQ(file[0], out[0]);
    } else {
      EXPECT_TRUE(file.empty());
    }
    if (*c.plain != '\0') {
      // Taken from the end, because the plain line is second after a written entry and first
      // without one. Rows with plain text expect at least one line.
      EXPECT_EQ(out.back(), "access line");
    }
    EXPECT_EQ(ReadFile(dir / "err").empty(), !c.reported) << ReadFile(dir / "err");
  }
}

// Settings for InitLogger with the given directory. Staging must show up in the first entry as
// "staging", and "info" sets the threshold.
config::Config configFor(const std::string& logDir) {
  config::Config config;
  config.Environment = config::Environment::Staging;
  config.LogLevel = "info";
  config.LogDir = logDir;
  return config;
}

// InitLogger also writes to standard output; these tests check the file it appends to.
TEST(InitLoggerTest, CreatesTheDirectoryAndWritesTheFirstEntry) {
  TempDir dir;
  // Neither directory exists yet, and the path has a doubled and a trailing slash. The file must
  // still end up at nested/logs/app.log.
  auto logger = InitLogger(configFor(dir.Path() + "/nested//logs/"));
  ASSERT_TRUE(logger.ok()) << logger.error().Message();
  const auto lines = SplitLines(ReadFile(dir / "nested/logs/app.log"));
  ASSERT_EQ(lines.size(), 1u);
  const std::string& first = lines[0];
  const std::string prefix =
      R"({"environment":"staging","level":"info","message":"Logger initialized successfully",)"
      R"("service":"quorrel-app","timestamp":")";
  EXPECT_EQ(first.rfind(prefix, 0), 0u) << first;
  // The timestamp varies, so the line is compared around it: the prefix above, then the last 20
  // characters, which start with the quote that closes the timestamp.
  EXPECT_EQ(first.substr(first.size() - 20), R"(","version":"1.0.0"})") << first;
}

// Each logger is destroyed at the end of its block, so the second one opens a file that already
// has two lines. It must keep them and add its own two.
TEST(InitLoggerTest, SecondStartAppendsToTheSameFile) {
  TempDir dir;
  {
    auto first = InitLogger(configFor(dir.Path()));
    ASSERT_TRUE(first.ok());
    (*first)->Warn("first run");
  }
  {
    auto second = InitLogger(configFor(dir.Path()));
    ASSERT_TRUE(second.ok());
    (*second)->Warn("second run");
  }
  const auto lines = SplitLines(ReadFile(dir / "app.log"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("Logger initialized successfully"), std::string::npos);
  EXPECT_NE(lines[1].find("first run"), std::string::npos);
  EXPECT_NE(lines[2].find("Logger initialized successfully"), std::string::npos);
  EXPECT_NE(lines[3].find("second run"), std::string::npos);
}

// The level text is read without regard to case. Checking Debug and Trace, which lie on either
// side of the limit, pins the threshold exactly.
TEST(InitLoggerTest, ThresholdComesFromLogLevel) {
  TempDir dir;
  auto config = configFor(dir.Path());
  config.LogLevel = "DEBUG";
  auto logger = InitLogger(config);
  ASSERT_TRUE(logger.ok());
  EXPECT_TRUE((*logger)->IsEnabled(Level::Debug));
  EXPECT_FALSE((*logger)->IsEnabled(Level::Trace));
}

TEST(InitLoggerTest, FailsWithoutWritingWhenDirectoryOrFileCannotBeMade) {
  TempDir dir;
  // A regular file standing where a directory is wanted.
  dir.WriteFile("plain", "x");
  ::mkdir((dir / "logs").c_str(), 0755);
  ::mkdir((dir / "logs/app.log").c_str(), 0755);  // a directory where the file should be
  // For "plain/sub" the error names "plain", the part of the path that blocks the creation, not
  // the whole path. In the last row the directory is fine and opening the file is what fails.
  struct Case {
    std::string logDir;
    std::string error;
  } cases[] = {
      {dir / "plain", "mkdir " + (dir / "plain") + ": not a directory"},
      {dir / "plain/sub", "mkdir " + (dir / "plain") + ": not a directory"},
      {dir / "logs", "open " + (dir / "logs/app.log") + ": is a directory"},
  };
  for (const auto& c : cases) {
    auto logger = InitLogger(configFor(c.logDir));
    ASSERT_FALSE(logger.ok()) << c.logDir;
    EXPECT_EQ(logger.error().Message(), c.error);
  }
  // The existing file must keep its content after the failed attempts.
  EXPECT_EQ(ReadFile(dir / "plain"), "x");
}

// A value is quoted when it needs it: the full timestamp with its colons is, while the bare T and
// the level are not.
TEST(PlainFatalLineTest, KeyValuePairsWithQuotedValues) {
  EXPECT_EQ(PlainFatalLine("2025-10-10T16:39:28Z",
                           "Failed to initialize logger:mkdir /x: not a directory"),
            "time=\"2025-10-10T16:39:28Z\" level=fatal msg=\"Failed to initialize "
            "logger:mkdir /x: not a directory\"\n");
  // The newline in the message is written as \n, so the result stays a single line.
  EXPECT_EQ(PlainFatalLine("T", "say \"hi\"\n"), "time=T level=fatal msg=\"say \\\"hi\\\"\\n\"\n");
  // Bytes that are not UTF-8 and invisible characters are shown escaped, never raw.
  EXPECT_EQ(PlainFatalLine("T", "bad \xff\v\u200b"),
            "time=T level=fatal msg=\"bad \\xff\\v\\u200b\"\n");
}

}  // namespace
}  // namespace quorrel::logging
