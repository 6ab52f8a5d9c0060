#include "base/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

namespace fs = std::filesystem;
using Kind = RegularFileError::Kind;

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(ORVANE_TEST_TMP) / ("regular_file-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "directory");
    std::ofstream(dir_ / "ten") << "0123456789";
    std::ofstream(dir_ / "eleven") << "0123456789A";
    std::ofstream(dir_ / "empty");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    fs::create_symlink(dir_ / "fifo", dir_ / "link-to-fifo");
    fs::create_symlink(dir_ / "ten", dir_ / "link-to-ten");
    std::ofstream(dir_ / "sparse");
    fs::resize_file(dir_ / "sparse", std::uint64_t{3} << 30);  // 3 GiB that cost nothing on disk
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Every refusal comes from the file's status, before a byte is read: a FIFO
// with no writer would block an open or a read for ever, /dev/zero never ends.
TEST_F(RegularFileTest, ReadsOnlyRegularFilesWithinTheLimit) {
  struct Case {
    std::string path;
    std::uint64_t limit;
    std::optional<std::string> bytes;  // read, else refused with `text`
    std::string text;
  };
  const Case kCases[] = {
      {path("ten"), 10, "0123456789", ""},
      {path("link-to-ten"), 10, "0123456789", ""},
      {path("empty"), 0, "", ""},
      {path("ten"), kNoFileSizeLimit, "0123456789", ""},
      {path("eleven"), 10, std::nullopt, "file of 11 bytes exceeds the limit of 10 bytes"},
      {path("sparse"), 536870912, std::nullopt, "file of 3221225472 bytes exceeds the limit of 536870912 bytes"},
      {path("fifo"), kNoFileSizeLimit, std::nullopt, "not a regular file"},
      {path("link-to-fifo"), kNoFileSizeLimit, std::nullopt, "not a regular file"},
      {"/dev/zero", kNoFileSizeLimit, std::nullopt, "not a regular file"},
      // as reading one would report it
      {path("directory"), kNoFileSizeLimit, std::nullopt, "Is a directory (os error 21)"},
      {path("missing"), kNoFileSizeLimit, std::nullopt, "No such file or directory (os error 2)"},
      {path("ten") + std::string(1, '\0') + "x", kNoFileSizeLimit, std::nullopt,
       "file name contained an unexpected NUL byte"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    auto text = read_regular_file<std::string>(c.path, c.limit);
    auto bytes = read_regular_file<std::vector<unsigned char>>(c.path, c.limit);
    if (c.bytes) {
      ASSERT_TRUE(text.has_value()) << describe(text.error());
      EXPECT_EQ(*text, *c.bytes);
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.bytes);
    } else {
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(describe(text.error()), c.text);
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(describe(bytes.error()), c.text);
    }
  }
}

TEST_F(RegularFileTest, OpenGivesTheKindAndTheSize) {
  auto opened = open_regular_file(path("ten"), 10);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->fd);
  EXPECT_EQ(opened->size, 10u);
  const std::pair<std::string, Kind> kRefused[] = {
      {path("fifo"), Kind::NotRegular},
      {path("eleven"), Kind::TooLarge},
      {path("missing"), Kind::Os},
      {path("ten") + std::string(1, '\0'), Kind::NulInPath},
  };
  for (const auto& [name, kind] : kRefused) {
    SCOPED_TRACE(name);
    auto refused = open_regular_file(name, 10);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, kind);
  }
}

}  // namespace
}  // namespace orvane::base
