#pragma once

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

  const Storage& Stored() const { return value_; }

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

// The contract every component logs through. Each operation writes one entry whose message is
// `message`, at the level it names.
class Logger {
 public:
  virtual ~Logger() = default;

  void Error(std::string_view message) { log(Level::Error, nullptr, message); }
  // Fatal writes the entry, then ends the process with exit status 1 at once.
  [[noreturn]] void Fatal(std::string_view message) {
    log(Level::Fatal, nullptr, message);
    ExitAfterFatal();
  }
  void Info(std::string_view message) { log(Level::Info, nullptr, message); }
  void Warn(std::string_view message) { log(Level::Warning, nullptr, message); }

  // A pending entry with the single field "error" holding `err`.
  LogEntry WithError(base::Error err);
  // A pending entry carrying its own copy of `fields`; nothing carries over between entries.
  LogEntry WithFields(LogFields fields);

  // Writes `text` unchanged to standard output, in order with the entries there; for lines that
  // share standard output with the log, such as the access log. Never reports an error.
  virtual void WritePlain(std::string_view text);
  // An entry at `level` (when enabled) and then `plain` (unless empty) as WritePlain writes
  // it, with nothing of other threads between the two on standard output.
  virtual void WriteThenPlain(Level level, const LogFields* fields, std::string_view message,
                              std::string_view plain) {
    log(level, fields, message);
    if (!plain.empty()) WritePlain(plain);
  }
  // Returns once everything logged before the call has reached the outputs.
  virtual void Flush() {}
  // Opens the files it appends to again under their names, for log rotation (see
  // BatchWriter::ReopenFiles).
  virtual base::Result<void> ReopenFiles() { return {}; }

  // Whether an entry at `level` would be written; callers use it to skip building fields.
  virtual bool IsEnabled(Level level) const = 0;
  // Writes one entry. Called only when IsEnabled(level); never reports an error.
  virtual void Write(Level level, const LogFields* fields, std::string_view message) = 0;

  // Ends the process with exit status 1 without running anything else.
  [[noreturn]] static void ExitAfterFatal();

 protected:
  void log(Level level, const LogFields* fields, std::string_view message) {
    if (IsEnabled(level)) Write(level, fields, message);
  }

  friend class LogEntry;
};

// A pending entry: the logger it belongs to and its fields. It must not outlive its logger
// (the process's logger lives until the process ends).
class LogEntry {
 public:
  LogEntry(Logger& logger, LogFields fields) : logger_(&logger), fields_(std::move(fields)) {}

  const LogFields& Fields() const { return fields_; }

  void Debug(std::string_view message) const { logger_->log(Level::Debug, &fields_, message); }
  void Info(std::string_view message) const { logger_->log(Level::Info, &fields_, message); }
  void Warn(std::string_view message) const { logger_->log(Level::Warning, &fields_, message); }
  void Error(std::string_view message) const { logger_->log(Level::Error, &fields_, message); }
  [[noreturn]] void Fatal(std::string_view message) const {
    logger_->log(Level::Fatal, &fields_, message);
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
  StructuredLogger(Level threshold, std::vector<BatchWriter::Output> outputs, int errorFd = 2);
  ~StructuredLogger() override;
  StructuredLogger(const StructuredLogger&) = delete;
  StructuredLogger& operator=(const StructuredLogger&) = delete;

  bool IsEnabled(Level level) const override {
    return static_cast<int>(level) <= threshold_.load(std::memory_order_relaxed);
  }
  void Write(Level level, const LogFields* fields, std::string_view message) override;
  // Writes `text` to the first output only, in order with the entries.
  void WritePlain(std::string_view text) override;
  // Both texts in one hand-over to the writer.
  void WriteThenPlain(Level level, const LogFields* fields, std::string_view message,
                      std::string_view plain) override;
  // Returns once everything logged before the call is written.
  void Flush() override;
  base::Result<void> ReopenFiles() override;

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
