#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "internal/infrastructure/logging/batch_writer.hpp"
#include "platform/base/error.hpp"
#include "platform/base/result.hpp"
#include "platform/format/format.hpp"

namespace quorrel::config {
struct Config;
}

namespace quorrel::logging {

// From most to least severe. An entry is written when its level is at most the threshold.
enum class Level : std::uint8_t { Panic = 0, Fatal, Error, Warning, Info, Debug, Trace };

// "panic", "fatal", "error", "warning", "info", "debug", "trace".
std::string_view LevelName(Level level);

// Case-insensitive; "warn" and "warning" both name Warning. Any other text selects Info.
Level ParseLevel(std::string_view text);

// A value that is already JSON (a time in its encoded form, an encoded record), written into
// the line unchanged. It must be one complete JSON value.
struct JsonFragment {
  std::string json;
};

// The value of one field: text, an integer, a boolean, a double, an error (written as its
// message) or a pre-encoded JSON value.
class FieldValue {
 public:
  using Storage = std::variant<std::string, std::int64_t, std::uint64_t, bool, double, base::Error,
                               JsonFragment>;

  FieldValue(std::string text) : value_(std::move(text)) {}                // NOLINT: implicit
  FieldValue(std::string_view text) : value_(std::string(text)) {}         // NOLINT: implicit
  FieldValue(const char* text) : value_(std::string(text ? text : "")) {}  // NOLINT: implicit
  FieldValue(bool b) : value_(b) {}                                        // NOLINT: implicit
  template <std::signed_integral T>
  requires(!std::same_as<T, char>) FieldValue(T v)  // NOLINT: implicit
      : value_(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FieldValue(T v)  // NOLINT: implicit
      : value_(static_cast<std::uint64_t>(v)) {}
  template <std::floating_point T>
  FieldValue(T v) : value_(static_cast<double>(v)) {}   // NOLINT: implicit
  FieldValue(base::Error e) : value_(std::move(e)) {}   // NOLINT: implicit
  FieldValue(JsonFragment j) : value_(std::move(j)) {}  // NOLINT: implicit

  const Storage& storage() const { return value_; }

 private:
  Storage value_;
};

// Field names and their values. Setting a name again replaces its value. Keys are kept in the
// order set; the line writer sorts them.
class LogFields {
 public:
  struct Field {
    std::string key;
    FieldValue value;
  };

  LogFields() = default;
  LogFields(std::initializer_list<Field> fields);

  void Set(std::string key, FieldValue value);
  const FieldValue* Find(std::string_view key) const;

  void reserve(std::size_t n) { fields_.reserve(n); }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

class LogEntry;

// The contract every component logs through. The variadic operations build the message from
// their arguments (Print: a space between two neighbouring arguments only when neither is a
// text; the ...f forms take a printf-style format, see platform/format) and hand it to Write.
// Arguments may be texts, characters, integers, booleans, doubles and base::Error values.
class Logger {
 public:
  virtual ~Logger() = default;

  template <typename... A>
  void Error(const A&... args) {
    logPrint(Level::Error, nullptr, args...);
  }
  template <typename... A>
  void Errorf(std::string_view format, const A&... args) {
    logPrintf(Level::Error, nullptr, format, args...);
  }
  // Fatal writes the entry, then ends the process with exit status 1 at once.
  template <typename... A>
  [[noreturn]] void Fatal(const A&... args) {
    logPrint(Level::Fatal, nullptr, args...);
    ExitAfterFatal();
  }
  template <typename... A>
  [[noreturn]] void Fatalf(std::string_view format, const A&... args) {
    logPrintf(Level::Fatal, nullptr, format, args...);
    ExitAfterFatal();
  }
  template <typename... A>
  void Info(const A&... args) {
    logPrint(Level::Info, nullptr, args...);
  }
  template <typename... A>
  void Infof(std::string_view format, const A&... args) {
    logPrintf(Level::Info, nullptr, format, args...);
  }
  template <typename... A>
  void Warn(const A&... args) {
    logPrint(Level::Warning, nullptr, args...);
  }
  template <typename... A>
  void Warnf(std::string_view format, const A&... args) {
    logPrintf(Level::Warning, nullptr, format, args...);
  }

  // A pending entry with the single field "error" holding `err`.
  LogEntry WithError(base::Error err);
  // A pending entry carrying its own copy of `fields`; nothing carries over between entries.
  LogEntry WithFields(LogFields fields);

  // Writes `text` unchanged to standard output, in order with the entries there; for lines that
  // share standard output with the log, such as the access log. Never reports an error.
  virtual void WritePlain(std::string_view text);
  // Returns once everything logged before the call has reached the outputs.
  virtual void Flush() {}

  // Whether an entry at `level` would be written; callers use it to skip building fields.
  virtual bool IsEnabled(Level level) const = 0;
  // Writes one entry. Called only when IsEnabled(level); never reports an error.
  virtual void Write(Level level, const LogFields* fields, std::string_view message) = 0;

  // Ends the process with exit status 1 without running anything else.
  [[noreturn]] static void ExitAfterFatal();

 protected:
  template <typename... A>
  void logPrint(Level level, const LogFields* fields, const A&... args) {
    if (!IsEnabled(level)) return;
    const std::array<format::Arg, sizeof...(A)> list{format::Arg(args)...};
    std::string message;
    format::AppendPrint(message, list);
    Write(level, fields, message);
  }
  template <typename... A>
  void logPrintln(Level level, const LogFields* fields, const A&... args) {
    if (!IsEnabled(level)) return;
    const std::array<format::Arg, sizeof...(A)> list{format::Arg(args)...};
    std::string message;
    format::AppendPrintln(message, list);
    Write(level, fields, message);
  }
  template <typename... A>
  void logPrintf(Level level, const LogFields* fields, std::string_view format, const A&... args) {
    if (!IsEnabled(level)) return;
    const std::array<format::Arg, sizeof...(A)> list{format::Arg(args)...};
    std::string message;
    format::AppendPrintf(message, format, list);
    Write(level, fields, message);
  }

  friend class LogEntry;
};

// A pending entry: the logger it belongs to and its fields. It must not outlive its logger
// (the process's logger lives until the process ends).
class LogEntry {
 public:
  LogEntry(Logger& logger, LogFields fields) : logger_(&logger), fields_(std::move(fields)) {}

  const LogFields& Fields() const { return fields_; }

  template <typename... A>
  void Debug(const A&... args) const {
    logger_->logPrint(Level::Debug, &fields_, args...);
  }
  template <typename... A>
  void Info(const A&... args) const {
    logger_->logPrint(Level::Info, &fields_, args...);
  }
  template <typename... A>
  void Warn(const A&... args) const {
    logger_->logPrint(Level::Warning, &fields_, args...);
  }
  template <typename... A>
  void Error(const A&... args) const {
    logger_->logPrint(Level::Error, &fields_, args...);
  }
  template <typename... A>
  [[noreturn]] void Fatal(const A&... args) const {
    logger_->logPrint(Level::Fatal, &fields_, args...);
    Logger::ExitAfterFatal();
  }

 private:
  Logger* logger_;
  LogFields fields_;
};

inline LogEntry Logger::WithError(base::Error err) {
  return LogEntry(*this, LogFields{{"error", std::move(err)}});
}
inline LogEntry Logger::WithFields(LogFields fields) {
  return LogEntry(*this, std::move(fields));
}

// Thrown after an entry at level panic is written.
struct LogPanic {
  std::string message;
};

// Where StructuredLogger writes: a file descriptor and the name its write errors carry.
struct LogOutput {
  int fd = -1;
  std::string name;
  bool closeOnDestruction = false;
};

// The process's logger: each entry becomes one JSON line, written whole to every output in
// order (standard output, then app.log), through one BatchWriter so that lines never
// interleave and appear in the same order everywhere. A failed write skips the remaining
// outputs for that entry and reports "Failed to write to log, <error>" on the error output.
//
// An entry logged while another thread writes may reach the outputs a moment after the call
// returns (see BatchWriter); entries at level fatal and panic are written before it returns,
// and Flush waits for all earlier ones.
class StructuredLogger final : public Logger {
 public:
  StructuredLogger(Level threshold, std::vector<LogOutput> outputs, int errorFd = 2);
  ~StructuredLogger() override;
  StructuredLogger(const StructuredLogger&) = delete;
  StructuredLogger& operator=(const StructuredLogger&) = delete;

  bool IsEnabled(Level level) const override {
    return static_cast<int>(level) <= threshold_.load(std::memory_order_relaxed);
  }
  void Write(Level level, const LogFields* fields, std::string_view message) override;
  // Writes `text` to the first output only, in order with the entries.
  void WritePlain(std::string_view text) override;
  // Returns once everything logged before the call is written.
  void Flush() override;

  Level Threshold() const { return static_cast<Level>(threshold_.load()); }

  // The levels beyond the contract.
  template <typename... A>
  void Log(Level level, const A&... args) {
    logPrint(level, nullptr, args...);
  }
  template <typename... A>
  void Logf(Level level, std::string_view format, const A&... args) {
    logPrintf(level, nullptr, format, args...);
  }
  // Like Log, with a space between every two arguments.
  template <typename... A>
  void Logln(Level level, const A&... args) {
    logPrintln(level, nullptr, args...);
  }
  template <typename... A>
  void Trace(const A&... args) {
    Log(Level::Trace, args...);
  }
  template <typename... A>
  void Tracef(std::string_view format, const A&... args) {
    Logf(Level::Trace, format, args...);
  }
  template <typename... A>
  void Debug(const A&... args) {
    Log(Level::Debug, args...);
  }
  template <typename... A>
  void Debugf(std::string_view format, const A&... args) {
    Logf(Level::Debug, format, args...);
  }
  // Panic writes the entry, then throws LogPanic.
  template <typename... A>
  [[noreturn]] void Panic(const A&... args) {
    const std::array<format::Arg, sizeof...(A)> list{format::Arg(args)...};
    std::string message;
    format::AppendPrint(message, list);
    if (IsEnabled(Level::Panic)) Write(Level::Panic, nullptr, message);
    throw LogPanic{std::move(message)};
  }

 private:
  std::atomic<int> threshold_;
  int errorFd_;
  BatchWriter writer_;
};

// Appends the JSON line of one entry, newline included: the fields (errors as their message;
// "timestamp", "message" and "level" moved to "fields." + name) plus the entry's own
// "timestamp", "message" and "level", keys in ascending byte order. Returns the encoder's error
// (and appends nothing) when a value cannot be encoded.
base::Result<void> AppendEntryLine(std::string& out, std::string_view timestamp, Level level,
                                   std::string_view message, const LogFields* fields);

// RFC 3339 at whole seconds in the given UTC offset, "Z" for offset zero:
// 2025-10-10T16:39:28+02:00. Empty outside the years 0 to 9999.
std::string FormatTimestamp(std::int64_t unixSeconds, int utcOffsetSeconds);

// The process's structured logger for `config`: threshold from LogLevel, outputs standard
// output and LogDir/app.log (created as needed, appended to). Writes the first entry, "Logger
// initialized successfully". Fails, writing nothing, when the directory or file cannot be
// created or opened.
base::Result<std::shared_ptr<Logger>> InitLogger(const config::Config& config);

// The report of a failure before the structured logger exists: one plain line on standard
// error (key=value pairs: time, level "fatal", msg; a short coloured form on a terminal), then
// exit status 1.
[[noreturn]] void FatalBeforeLogger(std::string_view message);

// The plain key=value line FatalBeforeLogger writes when standard error is not a terminal.
std::string PlainFatalLine(std::string_view timestamp, std::string_view message);

}  // namespace quorrel::logging
