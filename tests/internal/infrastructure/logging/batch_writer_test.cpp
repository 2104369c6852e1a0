#include "internal/infrastructure/logging/batch_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process/process.hpp"

namespace quorrel::logging {
namespace {

using test_support::ReadFile;
using test_support::SplitLines;
using test_support::TempDir;

class BatchWriterTest : public ::testing::Test {
 protected:
  int open(const std::string& name) {
    const int fd = dir_.OpenForAppend(name);
    EXPECT_GE(fd, 0);
    return fd;
  }
  std::string read(const std::string& name) const { return ReadFile(dir_ / name); }

  // Failures reported, as "output-name errno".
  BatchWriter::FailureReport recorder() {
    return [this](const BatchWriter::Output& output, int error) {
      std::lock_guard<std::mutex> lock(reportsMutex_);
      reports_.push_back(output.name + " " + std::to_string(error));
    };
  }

  TempDir dir_;
  std::mutex reportsMutex_;
  std::vector<std::string> reports_;
};

// Threads append entries for both outputs and plain lines for the first one only, while
// others write; both outputs must hold whole lines, each thread's in its order, and the second
// output exactly the first one's entries in the same order.
TEST_F(BatchWriterTest, ConcurrentTextsKeepOneOrderInEveryOutput) {
  constexpr int kThreads = 8;
  constexpr int kTexts = 2000;
  {
    BatchWriter writer({{open("first"), "first", true}, {open("second"), "second", true}},
                       recorder());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t] {
        const std::string padding(t * 40, 'x');  // lengths differ, so torn texts would show
        for (int i = 0; i < kTexts; ++i) {
          const std::string text = "t" + std::to_string(t) + " " + std::to_string(i) + " " +
                                   padding + (i % 3 == 0 ? " plain" : " entry") + "\n";
          writer.Append(text, i % 3 == 0 ? 1 : BatchWriter::kAllOutputs, true);
        }
      });
    }
    for (auto& thread : threads)
      thread.join();
    writer.Flush();

    const auto first = SplitLines(read("first"));
    ASSERT_EQ(first.size(), static_cast<size_t>(kThreads * kTexts));
    std::vector<int> next(kThreads, 0);
    std::string entries;
    for (const std::string& line : first) {
      const int t = std::stoi(line.substr(1));
      const int i = std::stoi(line.substr(line.find(' ') + 1));
      ASSERT_EQ(i, next[t]) << "texts of one thread keep their order: " << line;
      ++next[t];
      const std::string expected = "t" + std::to_string(t) + " " + std::to_string(i) + " " +
                                   std::string(t * 40, 'x') + (i % 3 == 0 ? " plain" : " entry");
      ASSERT_EQ(line, expected);
      if (i % 3 != 0) entries += line + "\n";
    }
    EXPECT_EQ(read("second"), entries);
  }
  EXPECT_TRUE(reports_.empty());
}

// Texts appended together are written together: each thread's entry (both outputs) with the
// plain line that follows it (the first output only), while other threads do the same.
TEST_F(BatchWriterTest, TextsAppendedTogetherStayAdjacentInEveryOutput) {
  constexpr int kThreads = 8;
  constexpr int kPairs = 1500;
  {
    BatchWriter writer({{open("first"), "first", true}, {open("second"), "second", true}},
                       recorder());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t] {
        const std::string padding(t * 30, 'y');
        for (int i = 0; i < kPairs; ++i) {
          const std::string id = std::to_string(t) + " " + std::to_string(i);
          const std::string entry = "entry " + id + " " + padding + "\n";
          const std::string plain = "plain " + id + "\n";
          writer.Append({{entry, BatchWriter::kAllOutputs, true}, {plain, 1, false}});
        }
      });
    }
    for (auto& thread : threads)
      thread.join();
    writer.Flush();

    const auto first = SplitLines(read("first"));
    ASSERT_EQ(first.size(), static_cast<size_t>(2 * kThreads * kPairs));
    std::vector<int> next(kThreads, 0);
    std::string entries;
    for (size_t at = 0; at < first.size(); at += 2) {
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(first[at].c_str(), "entry %d %d", &t, &i), 2) << first[at];
      ASSERT_TRUE(t >= 0 && t < kThreads) << first[at];
      ASSERT_EQ(i, next[t]) << "one thread's pairs keep their order";
      const std::string id = std::to_string(t) + " " + std::to_string(i);
      ++next[t];
      ASSERT_EQ(first[at], "entry " + id + " " + std::string(t * 30, 'y'));
      ASSERT_EQ(first[at + 1], "plain " + id) << "the plain line follows its entry at once";
      entries += first[at] + "\n";
    }
    EXPECT_EQ(read("second"), entries);
  }
  EXPECT_TRUE(reports_.empty());
}

// A flush must not wait out the pause the background writer takes between batches (here far
// longer than any test runs), nor may the writer's destruction lose what is pending.
TEST_F(BatchWriterTest, FlushAndDestructionWriteEverythingPending) {
  BatchWriter::Options options;
  options.pause = std::chrono::hours(1);
  std::atomic<int> appended{0};
  {
    BatchWriter writer({{open("out"), "out", true}}, recorder(), options);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
          writer.Append("line\n", BatchWriter::kAllOutputs, true);
          ++appended;
        }
      });
    }
    for (auto& thread : threads)
      thread.join();
    writer.Flush();
    EXPECT_EQ(SplitLines(read("out")).size(), 2000u);

    // A backlog left to the destructor: some texts queued behind a busy writer.
    threads.clear();
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i)
          writer.Append("more\n", BatchWriter::kAllOutputs, true);
      });
    }
    for (auto& thread : threads)
      thread.join();
  }
  EXPECT_EQ(SplitLines(read("out")).size(), 4000u);
}

// Rotation while threads log: the file is renamed, then reopened under its name a few times
// over. Every line is in exactly one of the files, whole, each thread's in its order across
// them; the output that is not reopened keeps getting everything.
TEST_F(BatchWriterTest, ReopenedFilesLoseAndSplitNoLine) {
  constexpr int kThreads = 6;
  constexpr int kTexts = 3000;
  constexpr int kRotations = 4;
  const std::string log = dir_ / "app.log";
  {
    BatchWriter writer({{open("stream"), "stream", true}, {open("app.log"), log, true, true}},
                       recorder());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t] {
        const std::string padding(100 + t * 300, 'x');
        for (int i = 0; i < kTexts; ++i)
          writer.Append("t" + std::to_string(t) + " " + std::to_string(i) + " " + padding + "\n",
                        BatchWriter::kAllOutputs, true);
      });
    }
    for (int r = 1; r <= kRotations; ++r) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(::rename(log.c_str(), (log + "." + std::to_string(r)).c_str()), 0);
      EXPECT_FALSE(writer.ReopenFiles().has_value());
    }
    for (auto& thread : threads)
      thread.join();
    writer.Flush();
  }
  std::vector<int> next(kThreads, 0);
  std::size_t total = 0;
  std::size_t filesWithLines = 0;
  for (int r = 1; r <= kRotations + 1; ++r) {
    const std::string name = r <= kRotations ? "app.log." + std::to_string(r) : "app.log";
    const std::string text = read(name);
    ASSERT_TRUE(text.empty() || text.back() == '\n') << name << " ends inside a line";
    const auto lines = SplitLines(text);
    if (!lines.empty()) ++filesWithLines;
    for (const std::string& line : lines) {
      const int t = std::stoi(line.substr(1));
      const int i = std::stoi(line.substr(line.find(' ') + 1));
      ASSERT_EQ(i, next[t]) << name << ": " << line.substr(0, 20);
      ASSERT_EQ(line.size(), std::to_string(t).size() + std::to_string(i).size() + 3 + 100 +
                                 static_cast<std::size_t>(t) * 300)
          << name << ": a torn line";
      ++next[t];
      ++total;
    }
  }
  EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kTexts));
  EXPECT_GT(filesWithLines, 1u) << "the rotations all came after the last line";
  EXPECT_EQ(SplitLines(read("stream")).size(), static_cast<std::size_t>(kThreads * kTexts));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(BatchWriterTest, AFileThatCannotBeReopenedKeepsItsOldDescriptor) {
  TempDir other;
  const std::string log = other / "sub/app.log";
  ASSERT_EQ(::mkdir((other / "sub").c_str(), 0755), 0);
  BatchWriter writer({{other.OpenForAppend("sub/app.log"), log, true, true}}, recorder());
  writer.Append("before\n", BatchWriter::kAllOutputs, true);
  ASSERT_EQ(::rename((other / "sub").c_str(), (other / "moved").c_str()), 0);
  auto failed = writer.ReopenFiles();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->first, log);
  EXPECT_EQ(failed->second, ENOENT);
  writer.Append("after\n", BatchWriter::kAllOutputs, true);
  writer.Flush();
  EXPECT_EQ(ReadFile(other / "moved/app.log"), "before\nafter\n");
}

// A full buffer makes appenders wait for room instead of dropping texts.
TEST_F(BatchWriterTest, FullBufferWaitsAndDropsNothing) {
  BatchWriter::Options options;
  options.maxPendingBytes = 64;
  {
    BatchWriter writer({{open("out"), "out", true}}, recorder(), options);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 1000; ++i)
          writer.Append("0123456789012345678901234567890\n", BatchWriter::kAllOutputs, true);
      });
    }
    for (auto& thread : threads)
      thread.join();
  }
  EXPECT_EQ(SplitLines(read("out")).size(), 4000u);
}

// Every text whose write fails is reported once (when it asks for that) and skips the later
// outputs; the others carry on.
TEST_F(BatchWriterTest, FailedTextsAreReportedAndSkipTheLaterOutputs) {
  constexpr int kThreads = 4;
  constexpr int kTexts = 300;
  {
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    BatchWriter writer({{full, "full", true}, {open("second"), "second", true}}, recorder());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t] {
        for (int i = 0; i < kTexts; ++i)
          writer.Append("text\n", BatchWriter::kAllOutputs, t != 0);  // thread 0: unreported
      });
    }
    for (auto& thread : threads)
      thread.join();
    writer.Flush();
  }
  EXPECT_EQ(read("second"), "");
  ASSERT_EQ(reports_.size(), static_cast<size_t>((kThreads - 1) * kTexts));
  EXPECT_EQ(reports_.front(), "full " + std::to_string(ENOSPC));
}

// A write that stops part of the way through a text: that text fails (what went out of it
// stays out), the text before it reaches the next output, and the one after it is tried anew.
// A non-blocking pipe of two pages: the first text fills a page and a bit, the second fits
// only in part, the third in the room the second left.
TEST_F(BatchWriterTest, ShortWriteFailsOnlyTheTextItHit) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(pipeFds[1], F_SETPIPE_SZ, 8192), 8192);
  const std::string one = std::string(5095, 'a') + "\n";
  const std::string two = std::string(5999, 'b') + "\n";
  const std::string three = "c\n";
  {
    BatchWriter writer({{pipeFds[1], "pipe", true}, {open("second"), "second", true}}, recorder());
    for (const std::string* text : {&one, &two, &three})
      writer.Append(*text, BatchWriter::kAllOutputs, true);
    writer.Flush();
  }
  std::string piped(16384, '\0');
  const ssize_t n = ::read(pipeFds[0], piped.data(), piped.size());
  ::close(pipeFds[0]);
  ASSERT_GT(n, 0);
  piped.resize(static_cast<size_t>(n));
  ASSERT_GT(piped.size(), one.size() + three.size());
  const std::size_t partial = piped.size() - one.size() - three.size();
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, two.size());
  EXPECT_EQ(piped, one + two.substr(0, partial) + three);
  EXPECT_EQ(read("second"), one + three);
  EXPECT_EQ(reports_, std::vector<std::string>{"pipe " + std::to_string(EAGAIN)});
}

}  // namespace
}  // namespace quorrel::logging
