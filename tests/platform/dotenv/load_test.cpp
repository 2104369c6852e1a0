/*
 * Loads small dotenv files from a scratch directory and checks what reaches the process
 * environment. The environment is shared by the whole process, so the fixture saves and clears a
 * fixed set of variables before a test and puts them back afterwards. The tests cover syntax,
 * precedence, references between keys, and the rule that a file with an error sets nothing, along
 * with the exact error texts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/dotenv/dotenv.hpp"

namespace quorrel::dotenv {
namespace {

// A scratch directory for files, and a record of the process environment's variables the test
// touches, restored afterwards so that tests stay independent.
class DotenvLoad : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "dotenv-test.XXXXXX").string();
    // The call replaces the X characters in place, so it needs a writable string, and the
    // directory name is read from that string afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // A variable that was absent is kept apart from one that was empty, so TearDown can restore
      // either state exactly.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::filesystem::remove_all(dir_);
  }

  std::string write(const std::string& name, const std::string& text) {
    std::string path = (dir_ / name).string();
    // Binary mode keeps line endings as given. The temporary stream closes at the end of the
    // statement, so the text is fully written before a test loads it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static std::optional<std::string> env(const char* name) {
    // Copied into a string because a later change to the environment may invalidate the pointer.
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }

  // A test that sets a variable must list it here, or its value would leak into later tests.
  static constexpr const char* kNames[] = {"QDT_A", "QDT_B", "QDT_C", "QDT_REAL"};
  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DotenvLoad, AppliesEveryKeyOfTheFile) {
  // Mixes a CRLF ending, an export prefix and a colon separator. The reference ends at the hyphen,
  // so with QDT_A as 1 the second value becomes "1-2".
  std::string path = write(".env", "QDT_A=1\r\nexport QDT_B=\"$QDT_A-2\"\nQDT_C: 'x y'\n");
  base::Result<void> result = Load(path);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(env("QDT_A"), "1");
  EXPECT_EQ(env("QDT_B"), "1-2");
  EXPECT_EQ(env("QDT_C"), "x y");
}

TEST_F(DotenvLoad, NeverOverridesAPresentKey) {
  ::setenv("QDT_A", "", 1);
  ::setenv("QDT_B", "real", 1);
  std::string path = write(".env", "QDT_A=file\nQDT_B=file\nQDT_C=file\n");
  ASSERT_TRUE(Load(path).ok());
  EXPECT_EQ(env("QDT_A"), "") << "present with an empty value counts as present";
  EXPECT_EQ(env("QDT_B"), "real");
  EXPECT_EQ(env("QDT_C"), "file");
}

TEST_F(DotenvLoad, EarlierFileWinsOverLaterFile) {
  std::string first = write(".env", "QDT_A=base\n");
  std::string second = write(".env.staging", "QDT_A=staging\nQDT_B=staging\n");
  ASSERT_TRUE(Load(first).ok());
  // The first file has already put QDT_A into the environment, so the second can add only QDT_B.
  ASSERT_TRUE(Load(second).ok());
  EXPECT_EQ(env("QDT_A"), "base");
  EXPECT_EQ(env("QDT_B"), "staging");
}

TEST_F(DotenvLoad, ReferencesIgnoreTheProcessEnvironment) {
  ::setenv("QDT_REAL", "from-process", 1);
  std::string path = write(".env", "QDT_A=<$QDT_REAL>\n");
  ASSERT_TRUE(Load(path).ok());
  // The name is not defined in the file, so the reference expands to nothing even though the
  // process has a value for it.
  EXPECT_EQ(env("QDT_A"), "<>");
  EXPECT_EQ(env("QDT_REAL"), "from-process");
}

// QDT_A stands on a good line ahead of the error in both rows, yet it must stay unset: the file is
// parsed as a whole before anything is applied.
TEST_F(DotenvLoad, RejectsTheWholeFileOnAParseError) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"line without separator", "QDT_A=1\nQDT_B\nQDT_C=3\n",
       R"(unexpected character "\n" in variable name near "QDT_B\nQDT_C=3\n")"},
      {"unterminated quote at the end", "QDT_A=1\nQDT_B=2\nQDT_C='3\n",
       "unterminated quoted value '3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is overwritten on each turn, so only the current row's text is loaded.
    base::Result<void> result = Load(write(".env", c.text));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Message(), c.error);
    for (const char* name : {"QDT_A", "QDT_B", "QDT_C"})
      EXPECT_EQ(env(name), std::nullopt) << name;
  }
}

TEST_F(DotenvLoad, ReadErrorsCarryTheSystemText) {
  std::string missing = (dir_ / ".env.missing").string();
  base::Result<Entries> result = ReadFile(missing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(), "open " + missing + ": no such file or directory");

  std::string directory = (dir_ / "sub").string();
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  base::Result<void> loaded = Load(directory);
  ASSERT_FALSE(loaded.ok());
  // A directory can be opened but not read, so the message names the read step, unlike the missing
  // file above.
  EXPECT_EQ(loaded.error().Message(), "read " + directory + ": is a directory");

  // The path leads through a regular file as if it were a directory, which makes the open itself
  // fail.
  std::string underFile = write("plain", "") + "/.env";
  result = ReadFile(underFile);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(), "open " + underFile + ": not a directory");
}

TEST_F(DotenvLoad, UnreadableFileIsRejected) {
  // Root bypasses the permission bits, so the refusal could not be provoked.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  std::string path = write(".env", "QDT_A=1\n");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  base::Result<void> result = Load(path);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(), "open " + path + ": permission denied");
  EXPECT_EQ(env("QDT_A"), std::nullopt);
}

}  // namespace
}  // namespace quorrel::dotenv
