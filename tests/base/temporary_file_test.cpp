#include "base/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace orvane::base
