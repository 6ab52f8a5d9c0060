// What the browser tests share: the test worker (a Python program that speaks
// the worker protocol, tests/browser/workers/test_worker.py), a scratch
// directory per test process that is also the temporary directory of the
// test and its workers, and the check that no worker process is left.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/backend_settings.h"

namespace orvane::browser::testing {

inline const std::string kPython = "/usr/bin/python3";
inline const std::string kWorkerScript = ORVANE_SOURCE_DIR "/tests/browser/workers/test_worker.py";
// The test worker behind a shell script (run by kShell) that starts it as its
// own child, so that the worker is a grandchild of the engine.
inline const std::string kShell = "/bin/sh";
inline const std::string kWrappedWorkerScript = ORVANE_SOURCE_DIR "/tests/browser/workers/wrapped_worker.sh";

// True when this process has no child left, running or unreaped.
inline bool no_child_processes() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(ORVANE_TEST_TMP) /
           ("browser-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "pids");
    // Files that workers hand over must lie in the temporary directory.
    if (const char* tmpdir = std::getenv("TMPDIR")) old_tmpdir_ = tmpdir;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    EXPECT_TRUE(no_child_processes()) << "a worker process outlived the test";
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::filesystem::remove_all(dir_);
  }

  // The URL that makes the test worker behave as `query` says, with its
  // process IDs recorded under pids/ and its input logged to requests.log.
  std::string url(const std::string& query = "") const {
    std::string u = "test://worker?pids=" + (dir_ / "pids").string() + "&log=" + log_path().string();
    if (!query.empty()) u += "&" + query;
    return u;
  }
  std::filesystem::path log_path() const { return dir_ / "requests.log"; }
  std::size_t started_workers() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_ / "pids")) ++n;
    return n;
  }
  // The process groups of the workers started, as they wrote them.
  std::vector<pid_t> worker_groups() const {
    std::vector<pid_t> groups;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "pids"))
      groups.push_back(static_cast<pid_t>(std::stol(read_text(entry.path()))));
    return groups;
  }
  // Writes answer templates and returns the query naming them (shared across
  // respawned workers).
  std::string answers(const std::vector<std::string>& templates) const {
    std::string text;
    for (const std::string& t : templates) text += t + "\n";
    write_text(dir_ / "answers.txt", text);
    return "answers=" + (dir_ / "answers.txt").string() + "&counter=" + (dir_ / "counter").string();
  }

  std::filesystem::path dir_;
  std::optional<std::string> old_tmpdir_;
};

// An environment made of a table, for the settings read by the backend.
inline EnvLookup table_env(std::map<std::string, std::string> table) {
  return [table = std::move(table)](std::string_view name) -> std::optional<std::string> {
    auto found = table.find(std::string(name));
    if (found == table.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace orvane::browser::testing
