#include "base/owned_names.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

namespace fs = std::filesystem;

std::string start_time_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return field;
}

std::string pid_namespace() {
  const std::string link = fs::read_symlink("/proc/self/ns/pid").string();  // "pid:[N]"
  return link.substr(5, link.size() - 6);
}

std::string tag(pid_t pid, const std::string& start, const std::string& ns) {
  return std::to_string(pid) + "_" + start + "_" + ns + "_";
}

// The tag of a process that has ended (and was reaped).
std::string dead_tag() {
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    char byte;
    ::close(gate[1]);
    (void)!::read(gate[0], &byte, 1);
    ::_exit(0);
  }
  ::close(gate[0]);
  const std::string start = start_time_of(pid);
  ::close(gate[1]);
  ::waitpid(pid, nullptr, 0);
  return tag(pid, start, pid_namespace());
}

class OwnedNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(ORVANE_TEST_TMP) / ("owned-names-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  enum class Make { File, LinkFolder, FolderWithFile, Folder, Link };

  void make(const std::string& name, Make what) {
    const fs::path path = dir_ / name;
    switch (what) {
      case Make::File:
        std::ofstream(path) << "x";
        return;
      case Make::LinkFolder:
        fs::create_directory(path);
        fs::create_symlink("/dev/fd/3", path / "0.wav");
        fs::create_symlink("/dev/fd/4", path / "1.ul");
        return;
      case Make::FolderWithFile:
        fs::create_directory(path);
        std::ofstream(path / "keep") << "x";
        return;
      case Make::Folder:
        fs::create_directory(path);
        return;
      case Make::Link:
        fs::create_symlink(dir_ / "elsewhere", path);
        return;
    }
  }

  fs::path dir_;
};

TEST_F(OwnedNamesTest, ThePrefixNamesThisProcessAndItsStart) {
  EXPECT_EQ(owned_prefix(kRenderOutputPrefix),
            ".orvane-render-" + tag(::getpid(), start_time_of(::getpid()), pid_namespace()));
  EXPECT_TRUE(std::regex_match(owned_prefix(kPropsFilePrefix),
                               std::regex("orvane_props_" + std::to_string(::getpid()) + "_[1-9][0-9]*_[1-9][0-9]*_")));
}

// The sweep removes the engine's names of dead owners, of the kind each
// name is for, and nothing else.
TEST_F(OwnedNamesTest, OnlyNamesOfProvablyDeadOwnersAreSwept) {
  const std::string dead = dead_tag();
  ASSERT_FALSE(dead.empty());
  const std::string start = start_time_of(::getpid());
  const std::string ns = pid_namespace();
  const std::string live = tag(::getpid(), start, ns);
  const std::string reused = tag(::getpid(), std::to_string(std::stoull(start) + 1), ns);
  const std::string dead_pid = dead.substr(0, dead.find('_'));
  const std::string other_ns = dead_pid + "_" + start + "_" + std::to_string(std::stoull(ns) + 1) + "_";
  const std::string zeros = dead_pid + "_0_0_";
  struct Case {
    std::string name;
    Make what;
    bool swept;
  };
  const Case kCases[] = {
      // Dead owners, each kind as the engine makes it.
      {".orvane-render-" + dead + "Ab3dEf.mp4", Make::File, true},
      {".orvane-render-" + dead + "Ab3dEg", Make::File, true},
      {"orvane_props_" + dead + "Ab3dEf.json", Make::File, true},
      {"orvane-inputs-" + dead + "Ab3dEf", Make::LinkFolder, true},
      {"orvane-inputs-" + dead + "Ab3dEg", Make::Folder, true},
      {".orvane-render-" + reused + "Ab3dEh.mp4", Make::File, true},  // the ID now names a later process
      // Dead owners, but not what the engine makes under that name.
      {"orvane-inputs-" + dead + "Ab3dEh", Make::FolderWithFile, false},
      {"orvane_props_" + dead + "Ab3dEg.json", Make::Folder, false},
      {".orvane-render-" + dead + "Ab3dEi.mp4", Make::Link, false},
      {"orvane-inputs-" + dead + "Ab3dEi", Make::File, false},
      // Names of another shape.
      {".orvane-render-" + dead + "Ab3dE.mp4", Make::File, false},
      {".orvane-render-" + dead + "Ab3dEfx", Make::File, false},
      {"orvane_props_" + dead + "Ab3dEh.txt", Make::File, false},
      {"orvane-inputs-" + dead + "Ab3dEj.x", Make::Folder, false},
      {".orvane-render-Ab3dEf.mp4", Make::File, false},
      {"orvane_props_" + dead_pid + "_Ab3dEf.json", Make::File, false},
      {"render-" + dead + "Ab3dEf.mp4", Make::File, false},
      // Owners that are alive or cannot be judged.
      {".orvane-render-" + live + "Ab3dEf.mp4", Make::File, false},
      {"orvane_props_" + live + "Ab3dEf.json", Make::File, false},
      {"orvane-inputs-" + live + "Ab3dEf", Make::LinkFolder, false},
      {".orvane-render-" + other_ns + "Ab3dEf.mp4", Make::File, false},
      {".orvane-render-" + zeros + "Ab3dEf.mp4", Make::File, false},
  };
  for (const Case& c : kCases) make(c.name, c.what);
  sweep_dead_owners(dir_.string());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!fs::exists(fs::symlink_status(dir_ / c.name)), c.swept);
  }
}

// A child made by fork() has an ID of its own: to it, its parent's names are
// a live owner's.
TEST_F(OwnedNamesTest, AForkedChildLeavesItsParentsNamesAlone) {
  const std::vector<std::string> names = {owned_prefix(kRenderOutputPrefix) + "Ab3dEf.mp4",
                                          owned_prefix(kPropsFilePrefix) + "Ab3dEf.json",
                                          owned_prefix(kInputFolderPrefix) + "Ab3dEf"};
  make(names[0], Make::File);
  make(names[1], Make::File);
  make(names[2], Make::LinkFolder);
  const pid_t pid = ::fork();
  if (pid == 0) {
    sweep_dead_owners(dir_.string());
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  for (const std::string& name : names) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / names[2] / "0.wav")));
}

// A render sweeps each folder now and then, not at every call: leftovers
// that appear right after a sweep wait for the next one.
TEST_F(OwnedNamesTest, AFolderSweptLatelyIsNotListedAgain) {
  const std::string dead = dead_tag();
  const std::string first = ".orvane-render-" + dead + "First1.mp4";
  const std::string second = ".orvane-render-" + dead + "Secnd2.mp4";
  make(first, Make::File);
  sweep_dead_owners_now_and_then(dir_.string());
  EXPECT_FALSE(fs::exists(dir_ / first));
  make(second, Make::File);
  sweep_dead_owners_now_and_then(dir_.string());  // well within kSweepInterval of the first
  EXPECT_TRUE(fs::exists(dir_ / second));
  sweep_dead_owners(dir_.string());
  EXPECT_FALSE(fs::exists(dir_ / second));
}

// A folder that cannot be read sweeps nothing and fails nothing.
TEST_F(OwnedNamesTest, AMissingFolderIsPassedOver) {
  sweep_dead_owners((dir_ / "missing").string());
  sweep_dead_owners("");
}

}  // namespace
}  // namespace orvane::base
