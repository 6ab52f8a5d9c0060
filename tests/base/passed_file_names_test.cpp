#include "base/passed_file_names.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "opened_file.h"
#include "scoped_env.h"

namespace orvane::base {
namespace {

using Args = std::vector<std::string>;

class PassedFileNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(ORVANE_TEST_TMP) / ("passed-file-names-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// A descriptor whose path has a plain extension is named by a link keeping
// it, in a private folder under $TMPDIR (under /tmp when $TMPDIR names no
// folder); the others by /dev/fd/N. Either way the child reads the passed
// descriptors, not the original paths (which do not exist here).
TEST_F(PassedFileNamesTest, NamesKeepTheExtensionAndLeadToTheDescriptor) {
  UniqueFd tone = file_holding(dir_ / "tone", "tone|");
  UniqueFd other = file_holding(dir_ / "other", "other|");
  ASSERT_TRUE(tone && other);
  const std::vector<std::string> originals = {"/nowhere/track.ul", "/nowhere.d/plain", "/nowhere/odd.t t",
                                              "/nowhere/song.MP3", "/nowhere/list.M3U8"};
  const int passed[] = {tone.get(), other.get(), other.get(), tone.get(), other.get()};
  struct Case {
    const char* name;
    std::filesystem::path temp_dir;
    std::filesystem::path folder_parent;
  };
  const Case kCases[] = {
      {"links in a private folder", dir_, dir_},
      {"TMPDIR names no folder", dir_ / "missing", "/tmp"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv temp("TMPDIR", c.temp_dir.string());
    std::string folder;
    {
      const PassedFileNames names(originals);
      folder = names.folder();
      const auto listed = names.names();
      ASSERT_EQ(listed.size(), 5u);
      EXPECT_EQ(listed[1], "/dev/fd/4");
      EXPECT_EQ(listed[2], "/dev/fd/5");
      EXPECT_EQ(listed[4], "/dev/fd/7");  // a playlist's name is never given
      ASSERT_EQ(std::filesystem::path(folder).parent_path(), c.folder_parent);
      EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
      EXPECT_EQ(listed[0], folder + "/0.ul");
      EXPECT_EQ(listed[3], folder + "/3.MP3");
      Args cat = {"cat"};
      cat.insert(cat.end(), listed.begin(), listed.end());
      auto out = run_to_completion(cat, passed);
      ASSERT_TRUE(out);
      EXPECT_TRUE(out->status.success()) << out->err;
      EXPECT_EQ(out->out, "tone|other|other|tone|other|");
    }
    EXPECT_FALSE(std::filesystem::exists(folder));  // removed with its links
  }
}

// A playlist's extension, in any case, is never given to FFmpeg, which reads
// some playlists only from names that have one.
TEST_F(PassedFileNamesTest, APlaylistsExtensionIsNeverGiven) {
  const ScopedEnv temp("TMPDIR", dir_.string());
  const std::vector<std::string> originals = {"/a/list.m3u", "/a/list.M3U8", "/a/list.hls", "/a/list.HLS",
                                              "/a/track.mp3"};
  const PassedFileNames names(originals);
  const auto listed = names.names();
  ASSERT_EQ(listed.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(listed[i], passed_fd_path(i)) << originals[i];
  EXPECT_EQ(listed[4], names.folder() + "/4.mp3");
}

}  // namespace
}  // namespace orvane::base
