/*
 * Turns log entries into single JSON lines and passes them to a BatchWriter. Write goes through
 * WriteThenPlain, which checks the level, builds the line with AppendEntryLine in a per-thread
 * buffer and appends it for all outputs; plain text goes to output 0 alone. InitLogger fixes the
 * order of the outputs, standard output first and app.log second, and the plain-text mask relies
 * on it. Fatal and panic entries are flushed before the call returns, since the process may end
 * next. FatalBeforeLogger works without a logger and writes directly to standard error.
 */
#include "internal/infrastructure/logging/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "internal/infrastructure/config/config.hpp"
#include "platform/base/system_error.hpp"
#include "platform/fs/path.hpp"
#include "platform/json/string_writer.hpp"
#include "platform/text/text.hpp"
#include "platform/timeutil/zoned_time.hpp"

namespace quorrel::logging {
namespace {

// The current local time as formatted by FormatTimestamp, remembered per thread for the
// second it names.
std::string_view currentTimestamp() {
  // No real time equals INT64_MIN, so a thread's first call formats. Entries within the same
  // second then reuse the text, and the returned view holds until the same thread calls again in
  // another second.
  thread_local std::int64_t cachedSecond = INT64_MIN;
  thread_local std::string cached;
  const timeutil::ZonedTime now = timeutil::ZonedTime::Now();
  if (now.UnixSeconds() != cachedSecond) {
    cached.clear();
    now.AppendRfc3339(cached, false);
    cachedSecond = now.UnixSeconds();
  }
  return cached;
}

// Writes one field value as JSON, with one overload for each kind of stored value. An error from
// here makes AppendEntryLine give up the entire entry.
struct ValueEncoder {
  std::string& out;
  base::Result<void> operator()(const std::string& text) {
    json::AppendQuoted(out, text);
    return {};
  }
  base::Result<void> operator()(std::int64_t v) {
    text::AppendDecimal(out, v);
    return {};
  }
  base::Result<void> operator()(std::uint64_t v) {
    text::AppendDecimal(out, v);
    return {};
  }
  base::Result<void> operator()(bool b) {
    out += b ? "true" : "false";
    return {};
  }
  base::Result<void> operator()(double v) {
    // JSON has no notation for NaN or the infinities, so they are refused instead of producing a
    // line that parsers reject.
    if (std::isnan(v)) return base::Error::New("unsupported value: NaN");
    if (std::isinf(v))
      return base::Error::New(v > 0 ? "unsupported value: +Inf" : "unsupported value: -Inf");
    // Plain decimals read best; exponents only for the very small and the very large.
    const double magnitude = std::fabs(v);
    // Zero is tested separately because it is below 1e-6 and would otherwise get an exponent.
    // 0.000001 stays fixed, while 0.0000001 becomes 1e-07 and 1e21 becomes 1e+21.
    const auto form = (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21))
                          ? std::chars_format::scientific
                          : std::chars_format::fixed;
    // The fixed form is used only below 1e21, so at most 21 digits precede the point and the
    // buffer has ample room.
    char buf[512];
    auto result = std::to_chars(buf, buf + sizeof buf, v, form);
    out.append(buf, result.ptr);
    return {};
  }
  base::Result<void> operator()(const base::Error& e) {
    json::AppendQuoted(out, e.Message());
    return {};
  }
  base::Result<void> operator()(const JsonFragment& fragment) {
    // An empty fragment would leave a key and colon with no value. Other fragments are copied
    // verbatim, so the caller must supply valid JSON without line breaks to keep one entry on one
    // line.
    if (fragment.json.empty()) return base::Error::New("empty JSON fragment");
    out += fragment.json;
    return {};
  }
};

base::Result<void> appendValue(std::string& out, const FieldValue& value) {
  return std::visit(ValueEncoder{out}, value.Stored());
}

// Keys of the fields that would collide with the entry's own keys.
constexpr std::string_view kRenamed[][2] = {
    {"timestamp", "fields.timestamp"}, {"message", "fields.message"}, {"level", "fields.level"}};

// Refers to the caller's keys and values without copying them, so it must not outlive the call
// that built it.
struct Item {
  std::string_view key;
  const FieldValue* value;  // null for the entry's own keys, whose text is in `text`
  std::string_view text;
};

// A value of the plain key=value line: as it is when it holds only letters, digits and a few
// punctuation marks, otherwise quoted with backslash escapes.
void appendTextValue(std::string& out, std::string_view value) {
  // An empty value counts as not plain, so it is quoted and stays visible after the equals sign. A
  // timestamp is quoted as well, because the colon is not in the plain set.
  bool plain = !value.empty();
  for (char c : value) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!ok) {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += value;
  } else {
    out += text::Quote(value);
  }
}

}  // namespace

// A value outside the enumeration leaves the switch and is named "info".
std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Panic:
      return "panic";
    case Level::Fatal:
      return "fatal";
    case Level::Error:
      return "error";
    case Level::Warning:
      return "warning";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
    case Level::Trace:
      return "trace";
  }
  return "info";
}

// Ignores case and takes "warn" for "warning". Any other text, including an empty one, means Info,
// so a misspelt setting does not stop the program from starting.
Level ParseLevel(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"panic", Level::Panic},  {"fatal", Level::Fatal},     {"error", Level::Error},
      {"warn", Level::Warning}, {"warning", Level::Warning}, {"info", Level::Info},
      {"debug", Level::Debug},  {"trace", Level::Trace}};
  for (const auto& [name, level] : kNames) {
    if (text::EqualsIgnoreCase(text, name)) return level;
  }
  return Level::Info;
}

// Goes through Set, so a repeated key keeps its first position but takes its last value: a=1, b=2,
// a=3 ends as a=3, b=2.
LogFields::LogFields(std::initializer_list<Field> fields) {
  fields_.reserve(fields.size());
  for (const Field& field : fields)
    Set(field.key, field.value);
}

void LogFields::Set(std::string key, FieldValue value) {
  for (Field& field : fields_) {
    if (field.key == key) {
      field.value = std::move(value);
      return;
    }
  }
  fields_.push_back(Field{std::move(key), std::move(value)});
}

// Returns null for an absent key. The pointer holds only until the next Set, which may move the
// fields.
const FieldValue* LogFields::Find(std::string_view key) const {
  for (const Field& field : fields_) {
    if (field.key == key) return &field.value;
  }
  return nullptr;
}

// std::_Exit runs no destructors and no exit handlers, so the stdio streams are flushed by hand.
// Texts pending in a BatchWriter are not covered, which is why fatal entries are flushed
// beforehand.
void Logger::ExitAfterFatal() {
  std::fflush(nullptr);
  std::_Exit(1);
}

std::string FormatTimestamp(std::int64_t unixSeconds, int utcOffsetSeconds) {
  return timeutil::ZonedTime::FromUnix(unixSeconds, 0, utcOffsetSeconds).Rfc3339(false);
}

// Appends one JSON object and a newline to `out`, with keys in byte order and each key once.
// `fields` may be null. On failure `out` returns to its former length.
base::Result<void> AppendEntryLine(std::string& out, std::string_view timestamp, Level level,
                                   std::string_view message, const LogFields* fields) {
  // Most entries have a handful of fields; those fit on the stack.
  constexpr size_t kInline = 32;
  // Three more for timestamp, message and level; each field yields exactly one item. Up to 29
  // fields therefore fit the 32 inline places, and the 30th moves all items to the heap.
  const size_t count = (fields ? fields->size() : 0) + 3;
  std::array<Item, kInline> inlineItems;
  std::vector<Item> heapItems;
  Item* items = inlineItems.data();
  if (count > kInline) {
    heapItems.resize(count);
    items = heapItems.data();
  }

  // Plain fields first, renamed ones after them, so that a renamed field wins over an explicit
  // "fields.<name>" one when both are present.
  size_t n = 0;
  if (fields) {
    for (const auto& field : *fields) {
      bool renamed = false;
      for (const auto& pair : kRenamed)
        renamed = renamed || field.key == pair[0];
      if (!renamed) items[n++] = Item{field.key, &field.value, {}};
    }
    for (const auto& field : *fields) {
      for (const auto& pair : kRenamed) {
        if (field.key == pair[0]) items[n++] = Item{pair[1], &field.value, {}};
      }
    }
  }
  // Fields with these three names were renamed above, so the entry's own values cannot be
  // overridden.
  items[n++] = Item{"timestamp", nullptr, timestamp};
  items[n++] = Item{"message", nullptr, message};
  items[n++] = Item{"level", nullptr, LevelName(level)};

  // Stable, so that of two equal keys the later stays last. Insertion sort for the usual few
  // keys: std::stable_sort would allocate a buffer for every entry.
  const auto byKey = [](const Item& a, const Item& b) { return a.key < b.key; };
  if (n <= kInline) {
    for (size_t i = 1; i < n; ++i) {
      Item item = items[i];
      size_t j = i;
      for (; j > 0 && byKey(item, items[j - 1]); --j)
        items[j] = items[j - 1];
      items[j] = item;
    }
  } else {
    std::stable_sort(items, items + n, byKey);
  }

  const size_t start = out.size();
  out += '{';
  bool first = true;
  for (size_t i = 0; i < n; ++i) {
    // Sorting put equal keys side by side, so skipping all but the last resolves duplicates. With
    // fields "fields.level" and "level", both are now "fields.level", and the renamed one, added
    // later, is written.
    if (i + 1 < n && items[i + 1].key == items[i].key) continue;  // the later one wins
    if (!first) out += ',';
    first = false;
    json::AppendQuoted(out, items[i].key);
    out += ':';
    if (items[i].value == nullptr) {
      json::AppendQuoted(out, items[i].text);
      continue;
    }
    if (auto encoded = appendValue(out, *items[i].value); !encoded) {
      // Cuts off the partly written object, so that no broken line reaches the log.
      out.resize(start);
      return encoded.error();
    }
  }
  out += "}\n";
  return {};
}

StructuredLogger::StructuredLogger(Level threshold, std::vector<BatchWriter::Output> outputs,
                                   int errorFd)
    : threshold_(static_cast<int>(threshold)),
      errorFd_(errorFd),
      writer_(std::move(outputs), [errorFd](const BatchWriter::Output& output, int error) {
        // Runs on whichever thread is writing the batch. It writes directly to errorFd, because a
        // report sent through the logger could fail on the same output and cause another report.
        std::string report = "Failed to write to log, ";
        report += base::SystemError("write", output.name, error).Message();
        report += '\n';
        text::WriteAll(errorFd, report);
      }) {}

// Destroying writer_ writes what is still pending and closes the outputs marked for it.
StructuredLogger::~StructuredLogger() = default;

void StructuredLogger::Write(Level level, const LogFields* fields, std::string_view message) {
  WriteThenPlain(level, fields, message, {});
}

// The two texts are independent: `plain` is written even when the entry is below the threshold or
// cannot be encoded.
void StructuredLogger::WriteThenPlain(Level level, const LogFields* fields,
                                      std::string_view message, std::string_view plain) {
  // Reused from call to call to save allocations. Append copies the text before it returns, so
  // clearing the buffer next time cannot harm a pending entry.
  thread_local std::string line;
  line.clear();
  bool entry = IsEnabled(level);
  if (entry) {
    if (auto encoded = AppendEntryLine(line, currentTimestamp(), level, message, fields);
        !encoded) {
      std::string report = "Failed to obtain reader, failed to marshal fields to JSON, ";
      report += encoded.error().Message();
      report += '\n';
      text::WriteAll(errorFd_, report);
      entry = false;
    }
  }
  if (entry && !plain.empty()) {
    // One Append for both keeps other threads' texts from falling between them. Mask 1 selects
    // output 0 only, and a failed write of the plain text is not reported.
    writer_.Append({{line, BatchWriter::kAllOutputs, true}, {plain, 1, false}});
  } else if (entry) {
    writer_.Append(line, BatchWriter::kAllOutputs, true);
  } else if (!plain.empty()) {
    writer_.Append(plain, 1, false);
  }
  // The process ends right after these (exit, or an exception nobody may catch).
  if (entry && level <= Level::Fatal) writer_.Flush();
  // A rare huge entry should not pin its buffer for the rest of the thread's life.
  if (line.capacity() > 64 * 1024) std::string().swap(line);
}

void StructuredLogger::WritePlain(std::string_view text) {
  if (!text.empty()) writer_.Append(text, 1, false);
}

void StructuredLogger::Flush() {
  writer_.Flush();
}

// An error names the first file that could not be opened; any others that did open have been
// switched already.
base::Result<void> StructuredLogger::ReopenFiles() {
  if (auto failed = writer_.ReopenFiles())
    return base::SystemError("open", failed->first, failed->second);
  return {};
}

// The base version writes straight to standard output, without a batch.
void Logger::WritePlain(std::string_view text) {
  text::WriteAll(STDOUT_FILENO, text);
}

base::Result<std::shared_ptr<Logger>> InitLogger(const config::Config& config) {
  const Level threshold = ParseLevel(config.LogLevel);
  // The directory has to exist first: O_CREAT below creates the file but not its parents.
  if (auto made = fs::MakeDirectories(config.LogDir, 0755); !made) return made.error();
  const std::string path = fs::JoinPath(config.LogDir, "app.log");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return base::SystemError("open", path, errno);

  std::vector<BatchWriter::Output> outputs;
  // Must stay first, since plain texts are addressed to output 0. The descriptor belongs to the
  // process, so the writer does not close it.
  outputs.push_back(BatchWriter::Output{STDOUT_FILENO, "/dev/stdout", false});
  // The two flags make the writer close this descriptor at its end and let ReopenFiles open the
  // path anew after a rename.
  outputs.push_back(BatchWriter::Output{fd, path, true, true});
  auto logger = std::make_shared<StructuredLogger>(threshold, std::move(outputs));
  logger
      ->WithFields({{"service", "quorrel-app"},
                    {"environment", config::EnvironmentName(config.Environment)},
                    {"version", "1.0.0"}})
      .Info("Logger initialized successfully");
  return std::shared_ptr<Logger>(std::move(logger));
}

// The message "no config" gives a line ending in level=fatal msg="no config"; the space forces the
// quotes.
std::string PlainFatalLine(std::string_view timestamp, std::string_view message) {
  std::string line = "time=";
  appendTextValue(line, timestamp);
  line += " level=fatal msg=";
  appendTextValue(line, message);
  line += '\n';
  return line;
}

// Never returns: the process ends with status 1. A terminal gets a coloured line with the message
// as it is, and a pipe or file gets the key=value form.
void FatalBeforeLogger(std::string_view message) {
  std::string line;
  if (::isatty(STDERR_FILENO)) {
    line = "\x1b[31mFATAL\x1b[0m ";
    line += message;
    line += '\n';
  } else {
    line = PlainFatalLine(currentTimestamp(), message);
  }
  text::WriteToStderr(line);
  Logger::ExitAfterFatal();
}

}  // namespace quorrel::logging
