#include "browser/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../base/process_group_probe.h"
#include "base/process.h"
#include "worker_fixture.h"

namespace orvane::browser {
namespace {

using namespace std::chrono_literals;
using testing::kPython;
using testing::kWorkerScript;

class WorkerProcessTest : public testing::WorkerTest {};

TEST_F(WorkerProcessTest, HandshakeOutcomes) {
  struct Case {
    const char* start;
    const char* error;  // nullptr: the handshake succeeds
  };
  const Case cases[] = {
      {"ready", nullptr},
      {"crlf", nullptr},
      // A worker that exits says how; one that only closed its output is
      // still running after a second, and gets the time-out's text.
      {"exit", "Backend initialization failed: browser worker exited before its handshake: exit status 0"},
      {"exit&status=3", "Backend initialization failed: browser worker exited before its handshake: exit status 3"},
      {"killed", "Backend initialization failed: browser worker exited before its handshake: killed by signal 9"},
      {"closed",
       "Backend initialization failed: browser worker handshake timeout: channel is empty and "
       "sending half is closed"},
      {"protocol2", "Backend initialization failed: unsupported browser worker protocol 2"},
      {"log_first",
       "Backend initialization failed: invalid browser worker handshake: expected value at line 1 "
       "column 1"},
      {"not_ready", "Backend initialization failed: browser worker did not become ready"},
      {"bad_utf8", "IO error: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    auto worker = spawn_worker(kPython, kWorkerScript, url(std::string("start=") + c.start), 2s);
    if (c.error) {
      ASSERT_FALSE(worker.has_value());
      EXPECT_EQ(model::message(worker.error()), c.error);
      // The worker that failed its handshake was killed and reaped.
      EXPECT_TRUE(testing::no_child_processes());
    } else {
      EXPECT_TRUE(worker.has_value()) << model::message(worker.error());
    }
  }
}

TEST_F(WorkerProcessTest, SilentWorkerTimesOutAfterTheHandshakeLimit) {
  const auto start = std::chrono::steady_clock::now();
  auto worker = spawn_worker(kPython, kWorkerScript, url("start=silent"), 150ms);
  ASSERT_FALSE(worker.has_value());
  EXPECT_EQ(model::message(worker.error()),
            "Backend initialization failed: browser worker handshake timeout: timed out waiting on "
            "channel");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST_F(WorkerProcessTest, CancelEndsTheHandshakeWait) {
  // A worker that never becomes ready, a handshake limit of a minute, and a
  // render cancelled while it waits: the wait ends at once and the worker
  // goes (the fixture checks that no process is left).
  std::atomic<bool> cancel{false};
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(200ms);
    cancel.store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  auto worker = spawn_worker(kPython, kWorkerScript, url("start=silent"), 60s, &cancel);
  const auto spent = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(worker.has_value());
  EXPECT_EQ(model::message(worker.error()), "Render cancelled");
  EXPECT_LT(spent, 20s);  // not the minute: under load a start alone may take seconds
}

TEST_F(WorkerProcessTest, MissingProgramIsAnIoError) {
  auto worker = spawn_worker("orvane-no-such-runtime", kWorkerScript, url());
  ASSERT_FALSE(worker.has_value());
  EXPECT_EQ(model::message(worker.error()), "IO error: No such file or directory (os error 2)");
}

TEST_F(WorkerProcessTest, CommandLineIsProgramScriptAndUrl) {
  // A shell stands in for the runtime and records its arguments.
  const std::string script = (dir_ / "args.sh").string();
  testing::write_text(script, "printf '%s|%s|%s\\n' \"$0\" \"$1\" \"$#\" > " +
                                  (dir_ / "args.txt").string() +
                                  "\necho '{\"type\":\"ready\",\"protocol\":1}'\ncat > /dev/null\n");
  auto worker = spawn_worker("sh", script, "http://localhost:1420/a b");
  ASSERT_TRUE(worker.has_value()) << model::message(worker.error());
  EXPECT_EQ(testing::read_text(dir_ / "args.txt"), script + "|--url=http://localhost:1420/a b|1\n");
}

// Feeds `bytes` through a pipe to the reader and collects what it sends.
std::vector<std::string> read_through_pipe(const std::string& bytes, std::size_t limit = 1 << 20) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto channel = std::make_shared<LineChannel>(limit);
  std::thread reader(read_worker_lines, base::UniqueFd(fds[0]), base::UniqueFd(), channel);
  std::thread writer([&bytes, fd = fds[1]] {
    (void)base::write_all(fd, std::as_bytes(std::span(bytes)));
    ::close(fd);
  });
  std::vector<std::string> items;
  for (;;) {
    auto received = channel->receive_for(5s);
    if (received.kind == LineChannel::Received::Kind::Line) {
      items.push_back(received.line);
    } else if (received.kind == LineChannel::Received::Kind::Error) {
      items.push_back("error: " + model::message(received.error));
    } else {
      break;
    }
  }
  channel->release_receiver();
  writer.join();
  reader.join();
  return items;
}

TEST(WorkerLines, SplitAtLineFeeds) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(read_through_pipe("a\r\nb\r\r\n\nlast\r"), (Lines{"a", "b\r", "", "last\r"}));
  EXPECT_EQ(read_through_pipe("ok\n\xff\nlater\n"),
            (Lines{"ok", "error: IO error: stream did not contain valid UTF-8"}));
  EXPECT_EQ(read_through_pipe(""), Lines{});

  const std::string big(5 << 20, 'x');
  EXPECT_EQ(read_through_pipe(big + "\nnext\n", 6 << 20), (Lines{big, "next"}));
  EXPECT_EQ(read_through_pipe("12345\n123456\n", 5),
            (Lines{"12345", "error: IO error: browser worker wrote a line longer than 5 bytes"}));
}

TEST(WorkerLines, RunawayLinesAreCutOff) {
  LineChannel channel(100);
  for (std::size_t i = 0; i < kMaxWaitingLines; ++i) EXPECT_TRUE(channel.send_line("line"));
  EXPECT_FALSE(channel.send_line("one too many"));
  auto received = channel.receive_for(0s);
  ASSERT_EQ(received.kind, LineChannel::Received::Kind::Error);
  EXPECT_EQ(model::message(received.error),
            "IO error: browser worker wrote more than 16 lines that were not asked for");
}

TEST_F(WorkerProcessTest, ShutdownGivesGraceThenKills) {
  auto polite = spawn_worker(kPython, kWorkerScript, url());
  auto stubborn = spawn_worker(kPython, kWorkerScript, url("shutdown=ignore"));
  ASSERT_TRUE(polite && stubborn);
  WorkerProcess* workers[] = {&*polite, nullptr, &*stubborn};
  const auto start = std::chrono::steady_clock::now();
  shutdown_workers(workers, 300ms);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_GE(spent, 300ms);
  EXPECT_LT(spent, 5s);
  EXPECT_EQ(polite->child.wait()->code(), 0);  // exited by itself on the shutdown line
  EXPECT_EQ(stubborn->child.wait()->signal(), SIGKILL);
  EXPECT_EQ(testing::read_lines(log_path()),
            (std::vector<std::string>{"{\"type\":\"shutdown\"}", "{\"type\":\"shutdown\"}"}));
}

TEST_F(WorkerProcessTest, ShutdownOfAWorkerThatStoppedReadingDoesNotBlock) {
  // Its input is full, so not even the shutdown line fits: what does not go
  // at once is abandoned, and the worker, a grandchild behind a wrapper
  // script, is killed with its group after the grace period.
  const orvane::testing::AdoptOrphans adopt;
  auto deaf = spawn_worker(testing::kShell, testing::kWrappedWorkerScript, url("start=deaf"));
  ASSERT_TRUE(deaf.has_value()) << model::message(deaf.error());
  const std::string filler(1 << 20, 'x');
  ASSERT_EQ(base::write_all_until(deaf->stdin_pipe.get(), std::as_bytes(std::span(filler)),
                                  std::chrono::steady_clock::now()),
            base::WriteResult{base::WriteResult::Kind::TimedOut});
  WorkerProcess* workers[] = {&*deaf};
  const auto start = std::chrono::steady_clock::now();
  shutdown_workers(workers, 300ms);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_GE(spent, 300ms);
  EXPECT_LT(spent, 30s);
  EXPECT_EQ(deaf->child.wait()->signal(), SIGKILL);
  EXPECT_TRUE(orvane::testing::process_group_gone(deaf->child.pid()));
}

TEST_F(WorkerProcessTest, ReleasingAWorkerKillsAndReapsIt) {
  {
    auto worker = spawn_worker(kPython, kWorkerScript, url("shutdown=ignore"));
    ASSERT_TRUE(worker.has_value());
  }
  EXPECT_TRUE(testing::no_child_processes());
}

}  // namespace
}  // namespace orvane::browser
