#include "base/temporary_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include <string>

#include "scoped_env.h"

namespace orvane::base {
namespace {

namespace fs = std::filesystem;

class TemporaryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(ORVANE_TEST_TMP) / ("temporary_file-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  fs::path dir_;
};

TEST_F(TemporaryFileTest, NameModeAndRemoval) {
  std::string path;
  {
    auto file = TemporaryFile::create(dir_.string(), ".orvane-render-", ".mp4");
    ASSERT_TRUE(file) << file.error();
    path = file->path();
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                 std::regex(R"(\.orvane-render-[A-Za-z0-9]{6}\.mp4)")));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(::write(file->fd(), "x", 1), 1);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(TemporaryFileTest, KeptFileStays) {
  std::string path;
  {
    auto file = TemporaryFile::create(dir_.string(), "p", "");
    ASSERT_TRUE(file);
    path = file->path();
    file->keep();
  }
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(TemporaryFileTest, TakenNamesAreNeverReused) {
  // With no random characters there is one possible name.
  const std::string only = (dir_ / "fixed.json").string();
  fs::create_symlink("/nonexistent-target", only);
  auto file = TemporaryFile::create(dir_.string(), "fixed", ".json", 0, 3);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "too many temporary files exist");
  EXPECT_FALSE(fs::exists("/nonexistent-target"));
}

// What a file created with mode 0666 really gets, for several umasks.
TEST_F(TemporaryFileTest, NewFileModeIsThatOfAFileCreatedUnderTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{027}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    const mode_t old = ::umask(mask);
    const std::string path = (dir_ / ("created-" + std::to_string(mask))).string();
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    const mode_t expected = new_file_mode();
    ::umask(old);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(expected, st.st_mode & 0777);
    EXPECT_EQ(expected, 0666 & ~mask);
  }
}

TEST_F(TemporaryFileTest, MissingDirectoryGivesOsText) {
  auto file = TemporaryFile::create((dir_ / "missing").string(), "p", "");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "No such file or directory (os error 2)");
}

// $TMPDIR is taken only when it names a folder this process may create files
// in; otherwise "/tmp".
TEST_F(TemporaryFileTest, TheTemporaryFolderIsTmpdirOnlyWhereFilesCanBeMadeThere) {
  const fs::path file = dir_ / "file";
  std::ofstream(file) << "x";
  const fs::path closed = dir_ / "closed";
  fs::create_directory(closed);
  fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  struct Case {
    std::optional<std::string> tmpdir;
    std::string expected;
  };
  const Case kCases[] = {
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {(dir_ / "missing").string(), "/tmp"},
      {file.string(), "/tmp"},
      {dir_.string(), dir_.string()},
      {closed.string(), "/tmp"},  // a folder this process may not write in
  };
  // Root may write in any folder: the case is judged by another user, in a
  // process of its own that gives its privileges up.
  const bool root = ::geteuid() == 0;
  constexpr int kUnreachable = 3;  // the user given to cannot reach the test's folder
  const pid_t judge = ::fork();
  ASSERT_GE(judge, 0);
  if (judge == 0) {
    const uid_t nobody = 65534;
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(2);
    struct stat st;
    if (::stat(closed.c_str(), &st) != 0) ::_exit(kUnreachable);
    int failures = 0;
    for (const Case& c : kCases) {
      if (c.tmpdir == dir_.string() && root) continue;  // not nobody's to write in
      const ScopedEnv tmpdir("TMPDIR", c.tmpdir);
      if (system_temp_dir() != c.expected) ++failures;
    }
    ::_exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(judge, &status, 0), judge);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kUnreachable) GTEST_SKIP() << "the test's folder cannot be reached by user 65534";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a case judged in a process without root failed";
  // The same cases here (as root, the closed folder is one it may write in).
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    const ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(system_temp_dir(), c.tmpdir == closed.string() && root ? closed.string() : c.expected);
  }
}

}  // namespace
}  // namespace orvane::base
