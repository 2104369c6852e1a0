/*
 * Checks path cleaning and joining, which work on the text alone, and directory creation, which
 * needs a real file system. The latter runs in a fresh temporary directory for each test.
 */
#include "platform/fs/path.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quorrel::fs {
namespace {

// A ".." cancels the name before it. In "a/b/../../.." the first two use up b and a, and the third
// has nothing left to cancel, so it stays. Directly below the root it is dropped instead.
TEST(CleanPathTest, LexicalCleaning) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"a//b///c", "a/b/c"},
      {"./logs/", "logs"},
      {"/app/./logs/", "/app/logs"},
      {"a/../b", "b"},
      {"a/b/../../..", ".."},
      {"/../a", "/a"},
      {"../../a", "../../a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(JoinPathTest, JoinsAndCleans) {
  EXPECT_EQ(JoinPath("./logs/", "app.log"), "logs/app.log");
  EXPECT_EQ(JoinPath("/var//log/", "app.log"), "/var/log/app.log");
  EXPECT_EQ(JoinPath("", "app.log"), "app.log");
  EXPECT_EQ(JoinPath("logs", ""), "logs");
}

class MakeDirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/quorrel-fs-test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_;
};

TEST_F(MakeDirectoriesTest, CreatesMissingParentsWithTheGivenMode) {
  // The umask belongs to the whole process. It is fixed here so that 0755 passes through
  // unchanged, and put back before the first assertion can leave the test.
  const mode_t old = ::umask(022);
  const std::string path = root_ + "/a/b//c/";
  auto made = MakeDirectories(path, 0755);
  ::umask(old);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  for (const char* dir : {"/a", "/a/b", "/a/b/c"}) {
    struct stat st {};
    ASSERT_EQ(::stat((root_ + dir).c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask strips the file type bits and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
  }
  EXPECT_TRUE(MakeDirectories(path, 0755).ok()) << "an existing directory is fine";
}

TEST_F(MakeDirectoriesTest, RegularFileInTheWayIsNotADirectory) {
  std::ofstream(root_ + "/file") << "x";
  auto direct = MakeDirectories(root_ + "/file", 0755);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().Message(), "mkdir " + root_ + "/file: not a directory");

  // The message names the ancestor that blocks the way, not the full path asked for.
  auto below = MakeDirectories(root_ + "/file/sub", 0755);
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error().Message(), "mkdir " + root_ + "/file: not a directory");
}

}  // namespace
}  // namespace quorrel::fs
