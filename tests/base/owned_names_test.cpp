#include "base/owned_names.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

std::string time_namespace() {
  std::error_code error;
  const std::string link = fs::read_symlink("/proc/self/ns/time", error).string();  // "time:[N]"
  return error ? "0" : link.substr(6, link.size() - 7);
}

std::string boot_digest() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  std::erase(id, '-');
  return id.substr(0, 16);
}

// The short tag of earlier versions.
std::string tag(pid_t pid, const std::string& start, const std::string& ns) {
  return std::to_string(pid) + "_" + start + "_" + ns + "_";
}

// A full tag: the short one, the time namespace and the boot.
std::string full_tag(const std::string& short_tag, const std::string& time_ns, const std::string& boot) {
  return short_tag + time_ns + "_" + boot + "_";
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

TEST_F(OwnedNamesTest, ThePrefixNamesThisProcessItsNamespacesAndItsBoot) {
  EXPECT_EQ(owned_prefix(kRenderOutputPrefix),
            ".orvane-render-" + full_tag(tag(::getpid(), start_time_of(::getpid()), pid_namespace()),
                                         time_namespace(), boot_digest()));
  EXPECT_TRUE(std::regex_match(
      owned_prefix(kPropsFilePrefix),
      std::regex("orvane_props_" + std::to_string(::getpid()) + "_[1-9][0-9]*_[1-9][0-9]*_[0-9]+_[0-9a-f]{16}_")));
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
  // Full tags: this boot and time namespace, or another.
  const std::string time_ns = time_namespace();
  const std::string boot = boot_digest();
  std::string other_boot = boot;
  other_boot[0] = other_boot[0] == '0' ? '1' : '0';
  const std::string full_dead = full_tag(dead, time_ns, boot);
  const std::string full_reused = full_tag(reused, time_ns, boot);
  const std::string full_live = full_tag(live, time_ns, boot);
  const std::string another_boot = full_tag(dead, time_ns, other_boot);
  const std::string another_time = full_tag(dead, std::to_string(std::stoull(time_ns) + 1), boot);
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
      {".orvane-render-" + full_dead + "Ab3dEf.mp4", Make::File, true},
      {"orvane_props_" + full_dead + "Ab3dEf.json", Make::File, true},
      {"orvane-inputs-" + full_dead + "Ab3dEf", Make::LinkFolder, true},
      {".orvane-render-" + full_reused + "Ab3dEf.mp4", Make::File, true},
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
      {".orvane-render-" + dead + "7_" + boot + "_Ab3dEf.mp4", Make::File, false},  // no time namespace
      {".orvane-render-" + full_tag(dead, time_ns, boot.substr(1)) + "Ab3dEf.mp4", Make::File, false},
      {".orvane-render-" + full_tag(dead, time_ns, boot + "0") + "Ab3dEf.mp4", Make::File, false},
      // Owners that are alive or cannot be judged.
      {".orvane-render-" + live + "Ab3dEf.mp4", Make::File, false},
      {"orvane_props_" + live + "Ab3dEf.json", Make::File, false},
      {"orvane-inputs-" + live + "Ab3dEf", Make::LinkFolder, false},
      {".orvane-render-" + other_ns + "Ab3dEf.mp4", Make::File, false},
      {".orvane-render-" + zeros + "Ab3dEf.mp4", Make::File, false},
      {".orvane-render-" + full_live + "Ab3dEf.mp4", Make::File, false},
      {"orvane-inputs-" + full_live + "Ab3dEf", Make::LinkFolder, false},
      // Another machine sharing the folder, or a boot before this one: its IDs
      // are not this boot's.
      {".orvane-render-" + another_boot + "Ab3dEf.mp4", Make::File, false},
      {"orvane-inputs-" + another_boot + "Ab3dEf", Make::LinkFolder, false},
      // Another time namespace reads start times otherwise.
      {".orvane-render-" + another_time + "Ab3dEf.mp4", Make::File, false},
  };
  for (const Case& c : kCases) make(c.name, c.what);
  sweep_dead_owners(dir_.string());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!fs::exists(fs::symlink_status(dir_ / c.name)), c.swept);
  }
}

// A folder under a dead owner's link-folder name that holds anything beside
// links is not one the engine made: it is left exactly as it is.
TEST_F(OwnedNamesTest, AFolderHoldingMoreThanLinksIsLeftWhole) {
  const std::string dead = dead_tag();
  ASSERT_FALSE(dead.empty());
  for (const std::string& name : {"orvane-inputs-" + dead + "Mixed1",
                                  "orvane-inputs-" + full_tag(dead, time_namespace(), boot_digest()) + "Mixed2"}) {
    make(name, Make::LinkFolder);
    std::ofstream(dir_ / name / "notes.txt") << "x";
    fs::create_directory(dir_ / name / "sub");
  }
  const auto listing = [this] {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) paths.push_back(entry.path().string());
    std::ranges::sort(paths);
    return paths;
  };
  const std::vector<std::string> before = listing();
  ASSERT_EQ(before.size(), 10u);
  sweep_dead_owners(dir_.string());
  EXPECT_EQ(listing(), before);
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

// --- What the sweep reads, made up: a process file system of a test's own ---

// A /proc seen by this process: its own ID, PID namespace 111, time
// namespace 222, boot 0123456789abcdef; process 500 started at 77, 501 has a
// stat that cannot be read, 502 does not exist.
struct FakeProc {
  enum class Change { None, SelfIsAnother, NestedIds, NoNsPidLine, NoBootId, NoTimeNamespace };

  static fs::path make(const fs::path& root, Change change) {
    const std::string me = std::to_string(::getpid());
    fs::create_directories(root / me / "ns");
    fs::create_directories(root / "sys/kernel/random");
    fs::create_symlink(change == Change::SelfIsAnother ? "1" : me, root / "self");
    std::string status = "Name:\ttest\nUmask:\t0022\n";
    if (change == Change::NestedIds) status += "NSpid:\t" + me + "\t3\n";
    else if (change != Change::NoNsPidLine) status += "NSpid:\t" + me + "\n";
    std::ofstream(root / me / "status") << status;
    fs::create_symlink("pid:[111]", root / me / "ns/pid");
    if (change != Change::NoTimeNamespace) fs::create_symlink("time:[222]", root / me / "ns/time");
    if (change != Change::NoBootId)
      std::ofstream(root / "sys/kernel/random/boot_id") << "01234567-89ab-cdef-0123-456789abcdef\n";
    fs::create_directories(root / "500");
    std::string stat = "500 (a) b) S";  // fields 3 .. 21, then the start time
    for (int field = 4; field <= 21; ++field) stat += " 0";
    std::ofstream(root / "500/stat") << stat + " 77 0 0\n";
    fs::create_directories(root / "501/stat");  // reading it fails with EISDIR
    return root;
  }
};

TEST_F(OwnedNamesTest, OwnersAreJudgedOnlyThroughAProcShowingThisProcess) {
  using Change = FakeProc::Change;
  const std::string here = "_111_222_0123456789abcdef_";
  struct Name {
    std::string name;
    bool dead;  // swept through a trusted /proc that can tell
  };
  const Name kNames[] = {
      {".orvane-render-502_5" + here + "Ab3dEf.mp4", true},        // missing
      {".orvane-render-500_78" + here + "Ab3dEf.mp4", true},       // a later process
      {".orvane-render-500_77" + here + "Ab3dEg.mp4", false},      // alive
      {".orvane-render-501_5" + here + "Ab3dEf.mp4", false},       // a stat that cannot be read
      {".orvane-render-502_5_111_222_0123456789abcdee_Ab3dEf.mp4", false},  // another boot
      {".orvane-render-502_5_111_223_0123456789abcdef_Ab3dEf.mp4", false},  // another time namespace
      {".orvane-render-502_5_112_222_0123456789abcdef_Ab3dEf.mp4", false},  // another PID namespace
      {".orvane-render-502_5_111_Ab3dEf.mp4", true},               // the short tag: as before
      {".orvane-render-501_5_111_Ab3dEg.mp4", false},
  };
  struct Case {
    Change change;
    std::vector<bool> swept;  // per name; empty: as `dead` says
  };
  const std::vector<bool> none(std::size(kNames), false);
  // A full tag cannot be judged without this boot or time namespace; a short one can.
  const std::vector<bool> short_only = {false, false, false, false, false, false, false, true, false};
  const Case kCases[] = {
      {Change::None, {}},
      {Change::NoNsPidLine, {}},         // an older kernel: /proc/self alone tells
      {Change::SelfIsAnother, none},     // /proc of another PID namespace
      {Change::NestedIds, none},         // likewise, seen by the IDs in nested namespaces
      {Change::NoBootId, short_only},
      {Change::NoTimeNamespace, short_only},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.change));
    const fs::path root = dir_ / "case";
    fs::remove_all(root);
    const fs::path proc = FakeProc::make(root / "proc", c.change);
    const fs::path folder = root / "folder";
    fs::create_directories(folder);
    for (const Name& n : kNames) std::ofstream(folder / n.name) << "x";
    sweep_dead_owners_through(folder.string(), proc.string());
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      SCOPED_TRACE(kNames[i].name);
      const bool swept = c.swept.empty() ? kNames[i].dead : c.swept[i];
      EXPECT_EQ(!fs::exists(folder / kNames[i].name), swept);
    }
  }
  // Without time namespaces, a full tag says 0.
  const fs::path root = dir_ / "no-time";
  const fs::path proc = FakeProc::make(root / "proc", Change::NoTimeNamespace);
  fs::create_directories(root / "folder");
  const std::string name = ".orvane-render-502_5_111_0_0123456789abcdef_Ab3dEf.mp4";
  std::ofstream(root / "folder" / name) << "x";
  sweep_dead_owners_through((root / "folder").string(), proc.string());
  EXPECT_FALSE(fs::exists(root / "folder" / name));
}

// Only this user's entries are removed, whatever their owner.
TEST_F(OwnedNamesTest, AnotherUsersNameIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string dead = dead_tag();
  const std::string full = full_tag(dead, time_namespace(), boot_digest());
  const std::vector<std::string> names = {".orvane-render-" + full + "Other1.mp4", "orvane_props_" + dead + "Other2.json",
                                          "orvane-inputs-" + full + "Other3"};
  make(names[0], Make::File);
  make(names[1], Make::File);
  make(names[2], Make::LinkFolder);
  const uid_t nobody = 65534;
  for (const std::string& name : names) ASSERT_EQ(::lchown((dir_ / name).c_str(), nobody, nobody), 0);
  const std::string mine = ".orvane-render-" + full + "Mine01.mp4";
  make(mine, Make::File);
  sweep_dead_owners(dir_.string());
  for (const std::string& name : names) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / names[2]), fs::directory_iterator()), 2);
  EXPECT_FALSE(fs::exists(dir_ / mine));
}

// --- Namespaces, entered through a user namespace as `unshare -r` does ---

// Results a namespaced process reports through its exit status.
constexpr int kNotPermitted = 70;  // the namespace could not be made here
constexpr int kNameGone = 71;      // a live owner's name was swept

bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// In a child of fork(), single-threaded: a new user namespace in which this
// user is root (as `unshare -r`), together with the namespaces in `flags`.
// `before_mapping` runs first (a time namespace's offsets are set then).
template <class Setup>
bool enter_namespaces(int flags, Setup before_mapping) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | flags) != 0) return false;
  return before_mapping() && write_file("/proc/self/setgroups", "deny") &&
         write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// Waits for `pid` and returns its exit code (-1 when a signal ended it).
int exit_code_of(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// `body` run in a process of its own, which exits with what it returns.
template <class Body>
[[noreturn]] void run_and_exit(Body body) {
  ::_exit(body());
}

// A render in a child PID namespace that sees its parent's /proc (`unshare
// -r -p -f` without --mount-proc): its tag holds its ID in the namespace
// (1, 2), which /proc shows as other processes. Neither its own sweep nor
// that of a second process there removes a live name.
TEST_F(OwnedNamesTest, ALiveNameInAChildPidNamespaceWithItsParentsProcIsKept) {
  const pid_t outer = ::fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    run_and_exit([this] {
      if (!enter_namespaces(CLONE_NEWPID, [] { return true; })) return kNotPermitted;
      const pid_t first = ::fork();  // 1 in the new namespace
      if (first < 0) return kNotPermitted;
      if (first == 0) {
        run_and_exit([this] {
          const fs::path mine = dir_ / (owned_prefix(kPropsFilePrefix) + "First1.json");
          std::ofstream(mine) << "{}";
          sweep_dead_owners(dir_.string());
          const pid_t second = ::fork();  // 2
          if (second == 0) {
            run_and_exit([this] {
              std::ofstream(dir_ / (owned_prefix(kRenderOutputPrefix) + "Secnd2.mp4")) << "x";
              sweep_dead_owners(dir_.string());
              return 0;
            });
          }
          if (second < 0 || exit_code_of(second) != 0) return 1;
          return fs::exists(mine) ? 0 : kNameGone;
        });
      }
      return exit_code_of(first);
    });
  }
  const int code = exit_code_of(outer);
  if (code == kNotPermitted) GTEST_SKIP() << "user and PID namespaces cannot be made here";
  EXPECT_NE(code, kNameGone) << "the sweep removed a live render's name";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// Start times read in a time namespace with a boot-time offset (`unshare -r
// -T --boottime 100000`) differ from those read outside: a name written on
// either side is a live owner's to a reader on the other.
TEST_F(OwnedNamesTest, ALiveNameAcrossTimeNamespacesIsKept) {
  const fs::path outside = dir_ / (owned_prefix(kPropsFilePrefix) + "Outsd1.json");
  std::ofstream(outside) << "{}";
  int made[2], done[2];
  ASSERT_EQ(::pipe2(made, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const pid_t outer = ::fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    run_and_exit([&] {
      ::close(made[0]);
      ::close(done[1]);
      const bool entered = enter_namespaces(
          CLONE_NEWTIME, [] { return write_file("/proc/self/timens_offsets", "boottime 100000 0"); });
      if (!entered) return kNotPermitted;
      const pid_t inside = ::fork();  // in the new time namespace
      if (inside < 0) return kNotPermitted;
      if (inside == 0) {
        run_and_exit([&] {
          std::ofstream(dir_ / (owned_prefix(kPropsFilePrefix) + "Insid1.json")) << "{}";
          sweep_dead_owners(dir_.string());
          const char byte = 1;
          if (::write(made[1], &byte, 1) != 1) return 1;
          char ack;
          (void)!::read(done[0], &ack, 1);  // alive until the reader outside has swept
          return fs::exists(outside) ? 0 : kNameGone;
        });
      }
      return exit_code_of(inside);
    });
  }
  ::close(made[1]);
  ::close(done[0]);
  char byte = 0;
  const bool inside_made = ::read(made[0], &byte, 1) == 1;
  if (inside_made) sweep_dead_owners(dir_.string());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename().string());
  ::close(done[1]);
  ::close(made[0]);
  const int code = exit_code_of(outer);
  if (code == kNotPermitted) GTEST_SKIP() << "user and time namespaces cannot be made here (Linux 5.6 or later)";
  ASSERT_TRUE(inside_made);
  EXPECT_EQ(left.size(), 2u) << "the reader outside removed the live name written inside";
  EXPECT_NE(code, kNameGone) << "the reader inside removed the live name written outside";
  EXPECT_EQ(code, 0);
}

// A folder that cannot be read sweeps nothing and fails nothing.
TEST_F(OwnedNamesTest, AMissingFolderIsPassedOver) {
  sweep_dead_owners((dir_ / "missing").string());
  sweep_dead_owners("");
}

}  // namespace
}  // namespace orvane::base
