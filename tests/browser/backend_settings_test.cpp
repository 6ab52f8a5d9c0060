#include "browser/backend_settings.h"

#include <gtest/gtest.h>

#include "base/parallelism.h"
#include "worker_fixture.h"

namespace orvane::browser {
namespace {

using testing::table_env;

TEST(BrowserSettings, DriverHelpers) {
  EXPECT_EQ(parse_env_u64(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_env_u64("+1500"), 1500u);
  EXPECT_EQ(parse_env_u64(" 1500"), std::nullopt);

  EXPECT_TRUE(transport_is_base64("  BASE64 \t"));
  EXPECT_TRUE(transport_is_base64("\u00a0base64"));
  EXPECT_FALSE(transport_is_base64("base 64"));
  EXPECT_FALSE(transport_is_base64(std::nullopt));

  EXPECT_EQ(default_browser_composition(std::nullopt), "BrowserComposition");
  EXPECT_EQ(default_browser_composition("Intro"), "Intro");
  EXPECT_EQ(default_node_program(std::nullopt), "node");
  EXPECT_EQ(default_node_program("/opt/bun"), "/opt/bun");
  EXPECT_EQ(default_worker_url(std::nullopt), "http://127.0.0.1:1420");
  EXPECT_EQ(default_worker_url("\xff"), "http://127.0.0.1:1420");
  EXPECT_EQ(default_worker_url("http://x"), "http://x");

  EXPECT_EQ(default_browser_concurrency(0), 0u);
  EXPECT_EQ(default_browser_concurrency(9), 9u);
  const std::size_t expected = std::min<std::size_t>(base::available_parallelism().value_or(1), 4);
  EXPECT_EQ(default_browser_concurrency(std::nullopt), expected);
}

TEST(BrowserSettings, FrameTimeout) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"0", 30000}, {"+1500", 1500}, {" 1500", 30000}, {"1500ms", 30000}, {"-5", 30000}, {"7", 7},
  };
  for (const auto& [text, ms] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_frame_timeout_ms(table_env({{"ORVANE_BROWSER_FRAME_TIMEOUT_MS", text}})), ms);
  }
  EXPECT_EQ(read_frame_timeout_ms(table_env({})), 30000u);
}

// One setting per row: the variables set, then what the settings show.
struct SettingsCase {
  std::map<std::string, std::string> env;
  std::function<void(const BackendSettings&)> check;
};

TEST(BrowserSettings, EnvironmentTable) {
  using Strings = std::vector<std::string>;
  const SettingsCase cases[] = {
      {{}, [](const BackendSettings& s) {
         EXPECT_TRUE(s.assets.empty());
         EXPECT_TRUE(s.timeline.empty());
         EXPECT_EQ(s.image_format, std::nullopt);
         EXPECT_EQ(s.jpeg_quality, std::nullopt);
         EXPECT_FALSE(s.transparent);
         EXPECT_EQ(s.transport, std::nullopt);
         EXPECT_EQ(s.transport_retries, 1u);
       }},
      {{{"ORVANE_BROWSER_ASSETS", ""}}, [](const BackendSettings& s) { EXPECT_EQ(s.assets, Strings{""}); }},
      {{{"ORVANE_BROWSER_ASSETS", "a.png::b\xff.png"}},
       [](const BackendSettings& s) { EXPECT_EQ(s.assets, (Strings{"a.png", "", "b\xef\xbf\xbd.png"})); }},
      {{{"ORVANE_BROWSER_TIMELINE", "[]"}}, [](const BackendSettings& s) { EXPECT_TRUE(s.timeline.empty()); }},
      {{{"ORVANE_BROWSER_TIMELINE", R"([{"id":"a","composition":"B","start":0,"duration":5}] x)"}},
       [](const BackendSettings& s) { EXPECT_TRUE(s.timeline.empty()); }},
      {{{"ORVANE_BROWSER_TIMELINE", R"( [{"id":"a","composition":"B","start":0,"duration":5}] )"}},
       [](const BackendSettings& s) { EXPECT_EQ(s.timeline.size(), 1u); }},
      {{{"ORVANE_BROWSER_TIME_EVENTS", R"([{"id":"voice_start","frame":45}])"}},
       [](const BackendSettings& s) {
         ASSERT_EQ(s.time_events.size(), 1u);
         EXPECT_EQ(s.time_events[0].frame, 45u);
       }},
      {{{"ORVANE_BROWSER_IMAGE_FORMAT", "jpeg"}},
       [](const BackendSettings& s) { EXPECT_EQ(s.image_format, ImageFormat::Jpeg); }},
      {{{"ORVANE_BROWSER_IMAGE_FORMAT", "PNG"}},
       [](const BackendSettings& s) { EXPECT_EQ(s.image_format, std::nullopt); }},
      {{{"ORVANE_BROWSER_IMAGE_FORMAT", "jpg"}},
       [](const BackendSettings& s) { EXPECT_EQ(s.image_format, std::nullopt); }},
      {{{"ORVANE_BROWSER_JPEG_QUALITY", "0"}},
       [](const BackendSettings& s) { EXPECT_EQ(s.jpeg_quality, std::nullopt); }},
      {{{"ORVANE_BROWSER_JPEG_QUALITY", "101"}},
       [](const BackendSettings& s) { EXPECT_EQ(s.jpeg_quality, std::nullopt); }},
      {{{"ORVANE_BROWSER_JPEG_QUALITY", "256"}},
       [](const BackendSettings& s) { EXPECT_EQ(s.jpeg_quality, std::nullopt); }},
      {{{"ORVANE_BROWSER_JPEG_QUALITY", "100"}}, [](const BackendSettings& s) { EXPECT_EQ(s.jpeg_quality, 100); }},
      {{{"ORVANE_BROWSER_JPEG_QUALITY", "+80"}}, [](const BackendSettings& s) { EXPECT_EQ(s.jpeg_quality, 80); }},
      {{{"ORVANE_BROWSER_JPEG_QUALITY", "080"}}, [](const BackendSettings& s) { EXPECT_EQ(s.jpeg_quality, 80); }},
      {{{"ORVANE_BROWSER_TRANSPARENT", " Yes "}}, [](const BackendSettings& s) { EXPECT_TRUE(s.transparent); }},
      {{{"ORVANE_BROWSER_TRANSPARENT", "TRUE"}}, [](const BackendSettings& s) { EXPECT_TRUE(s.transparent); }},
      {{{"ORVANE_BROWSER_TRANSPARENT", "on"}}, [](const BackendSettings& s) { EXPECT_FALSE(s.transparent); }},
      {{{"ORVANE_BROWSER_TRANSPORT", "rgba_file"}},
       [](const BackendSettings& s) { EXPECT_EQ(s.transport, FrameTransport::RgbaFile); }},
      {{{"ORVANE_BROWSER_TRANSPORT", " file"}},
       [](const BackendSettings& s) { EXPECT_EQ(s.transport, std::nullopt); }},
      {{{"ORVANE_BROWSER_TRANSPORT_RETRIES", " 3 "}},
       [](const BackendSettings& s) { EXPECT_EQ(s.transport_retries, 3u); }},
      {{{"ORVANE_BROWSER_TRANSPORT_RETRIES", "many"}, {"ORVANE_BROWSER_FRAME_RETRIES", "5"}},
       [](const BackendSettings& s) { EXPECT_EQ(s.transport_retries, 1u); }},
      {{{"ORVANE_BROWSER_FRAME_RETRIES", "0"}},
       [](const BackendSettings& s) { EXPECT_EQ(s.transport_retries, 0u); }},
      {{{"ORVANE_BROWSER_TRANSPORT_RETRIES", "\xff"}, {"ORVANE_BROWSER_FRAME_RETRIES", "4"}},
       [](const BackendSettings& s) { EXPECT_EQ(s.transport_retries, 4u); }},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.env.empty() ? std::string("(empty)") : c.env.begin()->first + "=" + c.env.begin()->second);
    c.check(read_backend_settings(table_env(c.env)));
  }
}

}  // namespace
}  // namespace orvane::browser
