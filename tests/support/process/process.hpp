#pragma once

// Helpers for tests that run real processes: the quorrel-api binary in a working directory and
// environment of the test's choosing, temporary directories, and free TCP ports.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::test_support {

// The path of the quorrel-api executable of this build.
const char* ApiBinary();

// A fresh directory under /tmp, removed with everything in it when this object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes `content` to the file `relative` below the directory, replacing it.
  void WriteFile(const std::string& relative, const std::string& content) const;
  // A descriptor for appending to the file `relative`, created when missing; -1 on failure.
  int OpenForAppend(const std::string& relative) const;

 private:
  std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A TCP port, below the kernel's ephemeral range, that nothing on any interface held a moment
// ago; never the same one twice in a process.
int FreeTcpPort();

// The environment of a child process. Nothing is inherited from the test's own environment.
using Environment = std::map<std::string, std::string>;

struct ProcessOptions {
  std::string binary = ApiBinary();
  std::vector<std::string> args;
  Environment environment;
  std::string workingDirectory = ".";
};

// How a child ended, with everything it wrote.
struct ProcessResult {
  bool exited = false;  // ended by exit(); exitCode is valid
  int exitCode = -1;
  int signal = 0;  // ended by this signal (0: not by a signal)
  bool timedOut = false;
  std::string out;
  std::string err;
};

// A running child process with its standard output and error captured through pipes.
class Process {
 public:
  explicit Process(const ProcessOptions& options);
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }

  // Reads both outputs until the child closes them, then reaps it. After `timeout` the child is
  // killed (SIGKILL) and timedOut is set. Call once.
  ProcessResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Sends a signal to the child.
  void Signal(int signal) const;

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool reaped_ = false;
};

// Runs a child to its end: Process(options).Wait(timeout).
ProcessResult Run(const ProcessOptions& options,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The lines of a text, each without its newline; a last line without a newline counts.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace quorrel::test_support
