#include "browser/web_backend.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "../base/process_group_probe.h"
#include "base/process.h"
#include "browser/placeholder_composition.h"
#include "worker_fixture.h"

namespace orvane::browser {
namespace {

using namespace std::chrono_literals;
using testing::kPython;
using testing::kWorkerScript;
using testing::table_env;
namespace fs = std::filesystem;

class WebBackendTest : public testing::WorkerTest {
 protected:
  std::unique_ptr<WebBackend> start(const std::string& query = "", std::size_t workers = 1,
                                    std::map<std::string, std::string> env = {}) {
    if (!env.contains("ORVANE_BROWSER_FRAME_TIMEOUT_MS")) env["ORVANE_BROWSER_FRAME_TIMEOUT_MS"] = "3000";
    auto backend = WebBackend::create(kPython, kWorkerScript, url(query), workers, table_env(env),
                                      {.handshake_timeout = 3s, .shutdown_grace = 200ms}, nullptr,
                                      RequestTransport::File);
    EXPECT_TRUE(backend.has_value()) << model::message(backend.error());
    if (!backend) return nullptr;
    (*backend)->set_composition("TestComposition");
    return std::move(*backend);
  }

  // The error text of a request for frame 3 at 4 x 2.
  std::string error_of_frame3(WebBackend& backend) {
    auto frame = backend.request_frame(30.0, 4, 2, 3);
    if (frame) return "(a frame)";
    return model::message(frame.error());
  }

  std::vector<std::string> render_lines() const {
    std::vector<std::string> lines;
    for (const std::string& line : testing::read_lines(log_path()))
      if (line.find("\"render\"") != std::string::npos) lines.push_back(line);
    return lines;
  }
};

// The test worker's frame: red = frame * 16, green 128, blue 255 - red, opaque.
std::vector<std::uint8_t> expected_pixels(std::uint32_t frame, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels;
  const auto red = static_cast<std::uint8_t>(frame * 16 % 256);
  for (std::uint32_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {red, 128, static_cast<std::uint8_t>(255 - red), 255});
  return pixels;
}

TEST_F(WebBackendTest, SettingsTextAndHashOfTheDefaults) {
  WebFrameRequest request;
  request.fps = 30.0;
  request.props = nlohmann::json::object();
  request.transport = FrameTransport::File;
  const std::string text = settings_text(request);
  EXPECT_EQ(text,
            R"({"assets":[],"fps":30.0,"image_format":null,"jpeg_quality":null,"props":{},)"
            R"("time_events":[],"timeline":[],"transparent":false,"transport":"file"})");
  EXPECT_EQ(settings_hash(text), 0xd69b5813875cc610ULL);

  request.props = nlohmann::json::parse(R"({"b":1,"a":2})");
  const std::string sorted = settings_text(request);
  request.props = nlohmann::json::parse(R"({"a":2,"b":1})");
  EXPECT_EQ(settings_text(request), sorted);
  request.fps = std::nan("");
  request.time_events = {{"e", 4}};
  request.timeline = {{"c", "Intro", 1, 2, nullptr}};
  EXPECT_NE(settings_text(request).find(
                R"("fps":null,)"), std::string::npos);
  EXPECT_NE(settings_text(request).find(
                R"("time_events":[{"frame":4,"id":"e"}],"timeline":[{"composition":"Intro","duration":2,"id":"c","props":null,"start":1}])"),
            std::string::npos);
}

// A field is described once (request_members()); this table changes each
// described field in turn and checks that the change reaches the render line
// and the frame key, through the settings text exactly for the Settings ones.
// A field described without a row here fails the test.
TEST(RequestDescription, EveryDescribedFieldReachesTheLineAndTheKey) {
  WebFrameRequest base;
  base.composition = "C";
  base.frame = 12;
  base.fps = 30.0;
  base.width = 4;
  base.height = 2;
  base.props = nlohmann::json::parse(R"({"a":1})");
  base.assets = {"x.png"};
  base.timeline = {{"clip", "Intro", 3, 40, nullptr}};
  base.time_events = {{"voice_start", 45}};
  base.image_format = ImageFormat::Png;
  base.jpeg_quality = 80;
  base.transport = FrameTransport::File;

  const std::map<std::string_view, std::vector<std::function<void(WebFrameRequest&)>>> changes = {
      {"composition", {[](auto& r) { r.composition = "D"; }, [](auto& r) { r.composition.reset(); }}},
      {"frame", {[](auto& r) { r.frame = 13; }}},
      {"fps", {[](auto& r) { r.fps = 29.97; }, [](auto& r) { r.fps = std::nan(""); }}},
      {"width", {[](auto& r) { r.width = 5; }}},
      {"height", {[](auto& r) { r.height = 3; }}},
      {"props", {[](auto& r) { r.props["a"] = 2; }, [](auto& r) { r.props = nullptr; }}},
      {"assets", {[](auto& r) { r.assets.push_back(""); }, [](auto& r) { r.assets[0] = "y.png"; }}},
      {"timeline",
       {[](auto& r) { r.timeline[0].id = "other"; }, [](auto& r) { r.timeline[0].composition = "Outro"; },
        [](auto& r) { r.timeline[0].start = 4; }, [](auto& r) { r.timeline[0].duration = 41; },
        [](auto& r) { r.timeline[0].props = 1; }, [](auto& r) { r.timeline.clear(); }}},
      {"time_events",
       {[](auto& r) { r.time_events[0].id = "other"; }, [](auto& r) { r.time_events[0].frame = 46; }}},
      {"image_format", {[](auto& r) { r.image_format = ImageFormat::Jpeg; }, [](auto& r) { r.image_format.reset(); }}},
      {"jpeg_quality", {[](auto& r) { r.jpeg_quality = 81; }, [](auto& r) { r.jpeg_quality.reset(); }}},
      {"transparent", {[](auto& r) { r.transparent = true; }}},
      {"transport", {[](auto& r) { r.transport.reset(); }}},
  };
  const auto key = [](const WebFrameRequest& r) { return frame_key(r, settings_hash(settings_text(r))); };
  const std::string line = serialize_frame_request(base);
  const std::string settings = settings_text(base);
  ASSERT_EQ(request_members().size(), changes.size());
  for (const RequestMember& member : request_members()) {
    SCOPED_TRACE(member.key);
    EXPECT_NE(line.find("\"" + std::string(member.key) + "\":"), std::string::npos);
    const auto found = changes.find(member.key);
    ASSERT_NE(found, changes.end()) << "a described field without a row in this table";
    for (std::size_t i = 0; i < found->second.size(); ++i) {
      SCOPED_TRACE(i);
      WebFrameRequest changed = base;
      found->second[i](changed);
      EXPECT_NE(serialize_frame_request(changed), line);
      EXPECT_NE(key(changed), key(base));
      EXPECT_EQ(settings_text(changed) != settings, member.role == KeyRole::Settings);
    }
  }
}

TEST_F(WebBackendTest, SettingsPartOfTheKeyIsMadeOncePerRender) {
  auto backend = start("payload=rgba");
  ASSERT_TRUE(backend);
  backend->set_props(nlohmann::json::parse(R"({"title":"Hi"})"));
  const std::uint64_t before = backend->settings_snapshots();
  // Four frames from the worker, then the same four from the cache.
  for (int pass = 0; pass < 2; ++pass)
    for (std::uint32_t f = 0; f < 4; ++f) ASSERT_TRUE(backend->request_frame(30.0, 4, 2, f).has_value());
  EXPECT_EQ(backend->settings_snapshots(), before + 1);
  EXPECT_EQ(backend->stats().cache_hits, 4u);

  // A setter or another frame rate makes it again, and the request carries the change.
  backend->set_props(nlohmann::json::parse(R"({"title":"Ho"})"));
  ASSERT_TRUE(backend->request_frame(30.0, 4, 2, 0).has_value());
  EXPECT_EQ(backend->settings_snapshots(), before + 2);
  EXPECT_NE(render_lines().back().find(R"("props":{"title":"Ho"})"), std::string::npos);
  ASSERT_TRUE(backend->request_frame(25.0, 4, 2, 0).has_value());
  EXPECT_EQ(backend->settings_snapshots(), before + 3);
  EXPECT_NE(render_lines().back().find(R"("fps":25.0)"), std::string::npos);
  backend->set_time_events({{"cue", 7}});
  ASSERT_TRUE(backend->request_frame(25.0, 4, 2, 0).has_value());
  EXPECT_EQ(backend->settings_snapshots(), before + 4);
  EXPECT_NE(render_lines().back().find(R"("time_events":[{"id":"cue","frame":7}])"), std::string::npos);
  EXPECT_EQ(render_lines().size(), 7u);
}

TEST_F(WebBackendTest, EveryPayloadKindGivesTheFrame) {
  for (const char* payload : {"png", "rgba", "file", "video", "video_file"}) {
    SCOPED_TRACE(payload);
    auto backend = start(std::string("payload=") + payload);
    ASSERT_TRUE(backend);
    auto frame = backend->request_frame(30.0, 4, 2, 3);
    ASSERT_TRUE(frame.has_value()) << model::message(frame.error());
    EXPECT_EQ(frame->image->width(), 4u);
    EXPECT_EQ(frame->image->height(), 2u);
    const auto bytes = frame->image->bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected_pixels(3, 4, 2));
    const bool video = std::string(payload).starts_with("video");
    EXPECT_EQ(frame->video_time.has_value(), video);
    if (video) {
      EXPECT_EQ(*frame->video_time, (VideoTime{500000, 15.0}));
    }
  }
  // Files handed over were deleted after reading.
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_FALSE(entry.path().filename().string().starts_with("orvane-test-frame-")) << entry.path();
}

TEST_F(WebBackendTest, JpegPayload) {
  const std::string jpeg = (dir_ / "frame.jpg").string();
  const std::string argv[] = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=white:s=4x2",
                              "-frames:v", "1", "-y", jpeg};
  auto made = base::run_to_completion(argv);
  ASSERT_TRUE(made && made->status.success());
  auto backend = start(answers({R"({"type":"frame","frame":3,"width":4,"height":2,"jpeg_base64":"{jpeg}"})"}) +
                       "&jpeg=" + jpeg);
  ASSERT_TRUE(backend);
  auto frame = backend->request_frame(30.0, 4, 2, 3);
  ASSERT_TRUE(frame.has_value()) << model::message(frame.error());
  EXPECT_EQ(frame->image->width(), 4u);
  EXPECT_GE(frame->image->bytes()[0], 250);  // white, within JPEG's rounding
  EXPECT_EQ(frame->image->bytes()[3], 255);
}

TEST_F(WebBackendTest, RequestLineAndCacheHit) {
  auto backend = start("payload=rgba");
  ASSERT_TRUE(backend);
  backend->set_props(nlohmann::json::parse(R"({"title":"Hi"})"));
  backend->set_time_events({{"voice_start", 45}});
  auto first = backend->request_frame(30.0, 4, 2, 12);
  ASSERT_TRUE(first.has_value()) << model::message(first.error());
  EXPECT_EQ(render_lines(),
            std::vector<std::string>{
                R"({"type":"render","composition":"TestComposition","frame":12,"fps":30.0,"width":4,)"
                R"("height":2,"props":{"title":"Hi"},"assets":[],"timeline":[],)"
                R"("time_events":[{"id":"voice_start","frame":45}],"image_format":null,)"
                R"("jpeg_quality":null,"transparent":false,"transport":"file"})"});
  EXPECT_EQ(backend->next_worker(), 1u);

  // The same request again: from the cache, no line written, counter kept.
  auto second = backend->request_frame(30.0, 4, 2, 12);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second->image, *first->image);
  EXPECT_EQ(render_lines().size(), 1u);
  EXPECT_EQ(backend->next_worker(), 1u);
  BrowserStats stats = backend->stats();
  EXPECT_EQ(stats.cache_hits, 1u);
  EXPECT_EQ(stats.cache_misses, 1u);
  EXPECT_GT(stats.elapsed_ns, 0u);

  // Another size, or new props, goes to the worker again.
  ASSERT_TRUE(backend->request_frame(30.0, 2, 2, 12).has_value());
  backend->set_props(nlohmann::json::parse(R"({"title":"Hi"})"));
  ASSERT_TRUE(backend->request_frame(30.0, 4, 2, 12).has_value());
  EXPECT_EQ(render_lines().size(), 3u);
}

TEST_F(WebBackendTest, EverySettingReadFromTheEnvironmentReachesTheRequestLine) {
  // Each of the render settings away from its default: a setting read but not
  // copied into the request would leave its default on the line.
  auto created = WebBackend::create(
      kPython, kWorkerScript, url("payload=rgba"), 1,
      table_env({{"ORVANE_BROWSER_ASSETS", "a.png:b.png"},
                 {"ORVANE_BROWSER_TIMELINE", R"([{"id":"c","composition":"Intro","start":1,"duration":2}])"},
                 {"ORVANE_BROWSER_TIME_EVENTS", R"([{"id":"e","frame":4}])"},
                 {"ORVANE_BROWSER_IMAGE_FORMAT", "jpeg"},
                 {"ORVANE_BROWSER_JPEG_QUALITY", "77"},
                 {"ORVANE_BROWSER_TRANSPARENT", "yes"},
                 {"ORVANE_BROWSER_TRANSPORT", "rgba_file"}}),
      {.handshake_timeout = 3s, .shutdown_grace = 200ms});
  ASSERT_TRUE(created.has_value()) << model::message(created.error());
  auto frame = (*created)->request_frame(30.0, 4, 2, 1);
  ASSERT_TRUE(frame.has_value()) << model::message(frame.error());
  EXPECT_EQ(render_lines(),
            std::vector<std::string>{
                R"({"type":"render","composition":null,"frame":1,"fps":30.0,"width":4,"height":2,)"
                R"("props":{},"assets":["a.png","b.png"],)"
                R"("timeline":[{"id":"c","composition":"Intro","start":1,"duration":2,"props":null}],)"
                R"("time_events":[{"id":"e","frame":4}],"image_format":"jpeg","jpeg_quality":77,)"
                R"("transparent":true,"transport":"rgba_file"})"});
}

TEST_F(WebBackendTest, RequestsGoRoundRobin) {
  auto backend = start("payload=rgba", 2);
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->worker_count(), 2u);
  for (std::uint32_t f = 0; f < 4; ++f) ASSERT_TRUE(backend->request_frame(30.0, 2, 2, f).has_value());
  EXPECT_EQ(backend->next_worker(), 4u);
  EXPECT_EQ(render_lines().size(), 4u);
  EXPECT_EQ(started_workers(), 2u);
}

TEST_F(WebBackendTest, FailedStartReleasesTheWorkersAlreadyStarted) {
  auto backend = WebBackend::create(kPython, kWorkerScript, url("fail_after=2"), 4, table_env({}),
                                    {.handshake_timeout = 3s});
  ASSERT_FALSE(backend.has_value());
  EXPECT_EQ(model::message(backend.error()),
            "Backend initialization failed: browser worker exited before its handshake: exit status 0");
  EXPECT_EQ(started_workers(), 2u);
  EXPECT_TRUE(testing::no_child_processes());
  // Released without a shutdown line.
  EXPECT_TRUE(render_lines().empty());
  EXPECT_TRUE(testing::read_lines(log_path()).empty());
}

TEST_F(WebBackendTest, RetryWithRespawnAfterOneFailure) {
  auto backend = start(answers({"@silent", R"({"type":"frame","frame":{frame},"width":{width},"height":{height},"rgba_base64":"{rgba}"})"}),
                       1, {{"ORVANE_BROWSER_FRAME_TIMEOUT_MS", "150"}});
  ASSERT_TRUE(backend);
  auto frame = backend->request_frame(30.0, 4, 2, 3);
  ASSERT_TRUE(frame.has_value()) << model::message(frame.error());
  EXPECT_EQ(started_workers(), 2u);  // the silent worker was replaced
  const auto lines = render_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], lines[1]);  // the same line sent again
}

TEST_F(WebBackendTest, TransportFailures) {
  struct Case {
    const char* retries;
    std::vector<std::string> answers;
    std::string query;
    std::string error;
    std::size_t workers_started;
  };
  const std::string transport_failed =
      "Failed to render frame 3: browser worker transport failed: Failed to render frame 3: ";
  const Case cases[] = {
      {"0", {"@silent"}, "", transport_failed + "browser worker response timed out after 150ms", 1},
      {"1", {"@silent"}, "", transport_failed + "browser worker response timed out after 150ms", 2},
      {"1", {"@exit"}, "", transport_failed + "browser worker exited during frame 3: exit status 0", 2},
      {"0", {"@exit"}, "status=7", transport_failed + "browser worker exited during frame 3: exit status 7", 1},
      {"0", {"@kill"}, "", transport_failed + "browser worker exited during frame 3: killed by signal 9", 1},
      // Its output closed but the worker still runs a second later.
      {"0", {"@close"}, "", transport_failed + "browser worker exited without a response", 1},
      {"1", {"@silent"}, "fail_after=1",
       "Failed to render frame 3: Failed to render frame 3: browser worker response timed out "
       "after 150ms; worker restart failed: Backend initialization failed: browser worker "
       "exited before its handshake: exit status 0",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    fs::remove_all(dir_ / "pids");
    fs::create_directories(dir_ / "pids");
    fs::remove(dir_ / "counter");
    std::string query = answers(c.answers);
    if (!c.query.empty()) query += "&" + c.query;
    auto backend = start(query, 1,
                         {{"ORVANE_BROWSER_FRAME_TIMEOUT_MS", "150"},
                          {"ORVANE_BROWSER_TRANSPORT_RETRIES", c.retries}});
    ASSERT_TRUE(backend);
    EXPECT_EQ(error_of_frame3(*backend), c.error);
    EXPECT_EQ(started_workers(), c.workers_started);
  }
}

TEST_F(WebBackendTest, WorkerThatStopsReadingFailsTheRequestAndLeavesNoProcess) {
  // A model passed in props makes the request line longer than a pipe holds.
  // The worker, behind a wrapper script that makes it a grandchild, never
  // reads it: each attempt costs the frame time-out, and each worker goes
  // with its whole process group.
  const orvane::testing::AdoptOrphans adopt;
  auto created = WebBackend::create(testing::kShell, testing::kWrappedWorkerScript, url("start=deaf"), 1,
                                    table_env({{"ORVANE_BROWSER_FRAME_TIMEOUT_MS", "300"}}),
                                    {.handshake_timeout = 10s, .shutdown_grace = 200ms});
  ASSERT_TRUE(created.has_value()) << model::message(created.error());
  std::unique_ptr<WebBackend> backend = std::move(*created);
  backend->set_composition("TestComposition");
  backend->set_props({{"model", std::string(256 << 10, 'm')}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of_frame3(*backend),
            "Failed to render frame 3: browser worker transport failed: Failed to render frame 3: "
            "browser worker did not read the request within 300ms");
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_GE(spent, 600ms);  // two attempts, each its full time-out
  EXPECT_LT(spent, 60s);
  // The first worker was replaced for the retry, the second discarded after
  // the last attempt: nothing of either is left while the backend lives.
  const std::vector<pid_t> groups = worker_groups();
  EXPECT_EQ(groups.size(), 2u);
  for (pid_t group : groups) EXPECT_TRUE(orvane::testing::process_group_gone(group)) << group;
  backend.reset();
}

TEST_F(WebBackendTest, EachStepOfAnExchangeHasTheFrameTimeOut) {
  // The worker waits a little over half the time-out before it reads the
  // request (props larger than the pipe, so the write waits too), and as long
  // again before it answers: more than the time-out together, within it each.
  // Each step keeps almost half the time-out to spare, and a slow machine
  // only makes the sum larger.
  constexpr int kTimeoutMs = 2400;
  constexpr int kStepMs = kTimeoutMs / 2 + 50;
  const std::string step = std::to_string(kStepMs);
  auto backend = start(answers({"@sleep=" + step +
                                R"( {"type":"frame","frame":{frame},"width":{width},"height":{height},"rgba_base64":"{rgba}"})"}) +
                           "&read_delay=" + step,
                       1,
                       {{"ORVANE_BROWSER_FRAME_TIMEOUT_MS", std::to_string(kTimeoutMs)},
                        {"ORVANE_BROWSER_TRANSPORT_RETRIES", "0"}});
  ASSERT_TRUE(backend);
  backend->set_props({{"model", std::string(256 << 10, 'm')}});
  const auto start = std::chrono::steady_clock::now();
  auto frame = backend->request_frame(30.0, 4, 2, 3);
  const auto spent = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(frame.has_value()) << model::message(frame.error());
  EXPECT_GT(spent, std::chrono::milliseconds(kTimeoutMs));  // the steps together took longer
  EXPECT_EQ(started_workers(), 1u);
}

TEST_F(WebBackendTest, CancelEndsAStalledExchangeAndStartsNoWorker) {
  // A worker that takes the request and never answers, with a frame time-out
  // of a minute and a retry left: the cancel ends the wait at once, the
  // stalled worker goes, and no worker is started for the retry, nor for a
  // later request.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto created = WebBackend::create(
      kPython, kWorkerScript, url(answers({"@silent"})), 1,
      table_env({{"ORVANE_BROWSER_FRAME_TIMEOUT_MS", "60000"}, {"ORVANE_BROWSER_TRANSPORT_RETRIES", "1"}}),
      {.handshake_timeout = 10s, .shutdown_grace = 200ms}, cancel);
  ASSERT_TRUE(created.has_value()) << model::message(created.error());
  std::unique_ptr<WebBackend> backend = std::move(*created);
  backend->set_composition("TestComposition");
  std::thread canceller([&] {
    while (render_lines().empty()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    cancel->store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of_frame3(*backend), "Render cancelled");
  const auto spent = std::chrono::steady_clock::now() - start;
  canceller.join();
  EXPECT_LT(spent, 30s);  // not the minute's time-out
  EXPECT_EQ(error_of_frame3(*backend), "Render cancelled");
  EXPECT_EQ(started_workers(), 1u);
  EXPECT_EQ(render_lines().size(), 1u);
  for (pid_t group : worker_groups()) EXPECT_TRUE(orvane::testing::process_group_gone(group)) << group;
}

TEST_F(WebBackendTest, WorkerWhoseExchangeFailedIsReplaced) {
  // The answer to frame 3 comes long after the time-out. The next request goes
  // to a fresh worker, so that late answer never meets it. The fresh worker is
  // started before the time-out runs (under the handshake's own), and then has
  // the whole second to answer.
  const std::string frame_answer =
      R"({"type":"frame","frame":{frame},"width":{width},"height":{height},"rgba_base64":"{rgba}"})";
  const std::map<std::string, std::string> env = {{"ORVANE_BROWSER_FRAME_TIMEOUT_MS", "1000"},
                                                  {"ORVANE_BROWSER_TRANSPORT_RETRIES", "0"}};
  auto backend = start(answers({"@sleep=20000 " + frame_answer, frame_answer}), 1, env);
  ASSERT_TRUE(backend);
  EXPECT_EQ(error_of_frame3(*backend),
            "Failed to render frame 3: browser worker transport failed: Failed to render frame 3: "
            "browser worker response timed out after 1000ms");
  auto next = backend->request_frame(30.0, 4, 2, 4);
  ASSERT_TRUE(next.has_value()) << model::message(next.error());
  const auto bytes = next->image->bytes();
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected_pixels(4, 4, 2));
  EXPECT_EQ(started_workers(), 2u);

  // A fresh worker that cannot start fails that next request.
  backend.reset();
  fs::remove_all(dir_ / "pids");
  fs::create_directories(dir_ / "pids");
  fs::remove(dir_ / "counter");
  // A worker that never answers times out however short the time-out.
  backend = start(answers({"@silent"}) + "&fail_after=1", 1,
                  {{"ORVANE_BROWSER_FRAME_TIMEOUT_MS", "200"}, {"ORVANE_BROWSER_TRANSPORT_RETRIES", "0"}});
  ASSERT_TRUE(backend);
  (void)error_of_frame3(*backend);
  EXPECT_EQ(error_of_frame3(*backend),
            "Failed to render frame 3: browser worker restart failed: Backend initialization "
            "failed: browser worker exited before its handshake: exit status 0");
  EXPECT_EQ(started_workers(), 1u);
}

TEST_F(WebBackendTest, AnswersThatAreNotTheFrame) {
  const std::string frame_head = R"({"type":"frame","frame":)";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"error","frame":9,"message":"page crashed"})", "Failed to render frame 9: page crashed"},
      {R"({"type":"error","message":"no page"})", "Failed to render frame 3: no page"},
      {R"({"type":"frame","frame":4,"width":4,"height":2})",
       "Failed to render frame 3: unexpected worker response: Frame(WebFrameResponse { frame: 4, "
       "width: 4, height: 2, png_base64: None, jpeg_base64: None, rgba_base64: None, file_path: "
       "None, video_frame: None })"},
      {R"({"type":"ready","protocol":1})",
       "Failed to render frame 3: unexpected worker response: Ready { protocol: 1, compositions: [] }"},
      {"not json", "Failed to render frame 3: invalid worker response: expected value at line 1 column 2"},
      {R"({"type":"frame","frame":3,"width":4,"height":2})",
       "Failed to render frame 3: frame response has no image payload"},
      {R"({"type":"frame","frame":3,"width":0,"height":2,"rgba_base64":""})",
       "Failed to render frame 3: frame response of 0x2 pixels holds no frame"},
      {R"({"type":"frame","frame":3,"width":4,"height":2,"rgba_base64":"AAAA"})",
       "Failed to render frame 3: RGBA payload length does not match dimensions"},
      {R"({"type":"frame","frame":3,"width":4,"height":2,"rgba_base64":"AA=A"})",
       "Failed to render frame 3: Invalid padding"},
      {R"({"type":"frame","frame":3,"width":4,"height":2,"rgba_base64":"A!AA"})",
       "Failed to render frame 3: Invalid symbol 33, offset 1."},
      {R"({"type":"frame","frame":3,"width":5,"height":2,"png_base64":"{png}"})",
       "Failed to render frame 3: image payload dimensions 4x2 do not match response 5x2"},
      {R"({"type":"frame","frame":3,"width":4,"height":2,"video_frame":{"width":4,"height":2,"timestamp_us":0}})",
       "Failed to render frame 3: video frame payload 4x2 (0 bytes) does not match response 4x2 (32 bytes expected)"},
      {R"({"type":"frame","frame":3,"width":4,"height":2,"file_path":"/etc/hostname"})",
       "Failed to render frame 3: unable to read browser frame file /etc/hostname: not a regular "
       "file inside the system temporary directory"},
  };
  std::vector<std::string> templates;
  for (const auto& [answer, error] : cases) templates.push_back(answer);
  auto backend = start(answers(templates));
  ASSERT_TRUE(backend);
  for (const auto& [answer, error] : cases) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(error_of_frame3(*backend), error);
  }
  // None of these was retried or restarted the worker.
  EXPECT_EQ(started_workers(), 1u);
  EXPECT_EQ(render_lines().size(), std::size(cases));
}

TEST_F(WebBackendTest, FilePayloadsOnlyFromTheTemporaryDirectory) {
  // A symbolic link inside the temporary directory is refused and left alone,
  // and so is its target; a PNG payload wins over a file, which stays.
  const fs::path outside = dir_.parent_path() / ("outside-" + std::to_string(::getpid()) + ".png");
  testing::write_text(outside, "not an image");
  fs::create_symlink(outside, dir_ / "link.png");
  testing::write_text(dir_ / "kept.png", "x");
  auto backend = start(answers({
      R"({"type":"frame","frame":3,"width":4,"height":2,"file_path":")" + (dir_ / "link.png").string() + "\"}",
      R"({"type":"frame","frame":3,"width":4,"height":2,"png_base64":"{png}","file_path":")" +
          (dir_ / "kept.png").string() + "\"}",
  }));
  ASSERT_TRUE(backend);
  EXPECT_EQ(error_of_frame3(*backend),
            "Failed to render frame 3: unable to read browser frame file " + (dir_ / "link.png").string() +
                ": not a regular file inside the system temporary directory");
  EXPECT_EQ(error_of_frame3(*backend), "(a frame)");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(dir_ / "kept.png"));
  fs::remove(outside);
}

TEST_F(WebBackendTest, OversizedAnswerFailsAndReplacesTheWorker) {
  // A 1x1 request allows 4 * 8 + 1 MiB bytes of answer.
  auto backend = start(answers({std::string(1 << 21, 'x'), R"({"type":"frame","frame":3,"width":1,"height":1,"rgba_base64":"{rgba}"})"}));
  ASSERT_TRUE(backend);
  ASSERT_TRUE(backend->request_frame(30.0, 1, 1, 3).has_value());
  EXPECT_EQ(started_workers(), 2u);

  fs::remove(dir_ / "counter");
  backend = start(answers({std::string(1 << 21, 'x')}), 1, {{"ORVANE_BROWSER_TRANSPORT_RETRIES", "0"}});
  ASSERT_TRUE(backend);
  auto frame = backend->request_frame(30.0, 1, 1, 3);
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(model::message(frame.error()),
            "Failed to render frame 3: browser worker transport failed: IO error: browser worker "
            "wrote a line longer than 1048608 bytes");
}

TEST_F(WebBackendTest, VideoTimesAndTheCacheBudget) {
  auto backend = start("payload=video");
  ASSERT_TRUE(backend);
  // No video time without a positive finite frame rate.
  auto zero_fps = backend->request_frame(0.0, 2, 2, 1);
  ASSERT_TRUE(zero_fps.has_value());
  EXPECT_FALSE(zero_fps->video_time.has_value());
  auto timed = backend->request_frame(24.0, 2, 2, 1);
  ASSERT_TRUE(timed.has_value());
  auto hit = backend->request_frame(24.0, 2, 2, 1);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->video_time, (VideoTime{500000, 12.0}));
  EXPECT_EQ(render_lines().size(), 2u);

  // A frame larger than the budget is returned but not kept.
  backend->with_frame_cache_bytes(15);
  ASSERT_TRUE(backend->request_frame(24.0, 2, 2, 1).has_value());
  ASSERT_TRUE(backend->request_frame(24.0, 2, 2, 1).has_value());
  EXPECT_EQ(render_lines().size(), 4u);
}

TEST(PlaceholderComposition, NameOnlyAndEmpty) {
  PlaceholderComposition placeholder("OnlyTheWorkersKnow");
  EXPECT_EQ(placeholder.id(), "OnlyTheWorkersKnow");
  auto renderer = placeholder.build(nlohmann::json::object(), {30.0, 8, 8, 10});
  ASSERT_TRUE(renderer.has_value());
  for (std::uint32_t frame : {0u, 9u, 1000u}) EXPECT_TRUE((*renderer)->render_frame(frame)->empty());
  EXPECT_EQ(*(*renderer)->audio_tracks(), std::nullopt);
}

}  // namespace
}  // namespace orvane::browser
