/*
 * Checks the podcast design, in which one progress value p lights the bars, advances the clock and
 * widens the progress line. The 39 nodes are read by fixed index: the header comes first, the 28
 * bars are nodes 9 to 36, then come the clock and the line. Further tests pin the full HD layout,
 * and the size limits and props on a small frame.
 */
#include <gtest/gtest.h>

#include "composition/builtin_designs.h"
#include "render_design.h"

namespace orvane::composition {
namespace {

using model::Circle;
using model::Rect;
using model::Text;

constexpr model::Color kAccent = rgb(0x00F0FF);
constexpr model::Color kUnlit = rgb(0x94A3B8, 80);

TEST(PodcastWaveform, BarsLightAndTheClockRuns) {
  struct Case {
    std::uint32_t frame;  // of 101 frames: 50 is p = 0.5
    int lit;              // bars 0..lit-1 are lit
    const char* clock;
    float progress_width;
  };
  // Halfway through, 0.5 x 28 lights 14 bars, half of 45:00 reads 22:30 and half of 1920 is 960.
  const Case kCases[] = {
      {0, 0, "00:00 / 45:00", 0.0f},
      {50, 14, "22:30 / 45:00", 960.0f},
      {100, 28, "45:00 / 45:00", 1920.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.frame);
    const model::NodeList nodes =
        render_design(kPodcastWaveform, c.frame, model::VideoConfig{30.0, 1920, 1080, 101});
    ASSERT_EQ(nodes.size(), 39u);
    for (int i = 0; i < 28; ++i) {
      const auto& bar = std::get<Rect>(nodes[9 + i]);
      EXPECT_EQ(bar.fill, i < c.lit ? kAccent : kUnlit) << "bar " << i;
      // Bar heights vary, so the test checks a floor of 8% of 151.2, with slack for float
      // rounding, and a shared centre line at 820.8.
      EXPECT_GE(bar.height, 0.08f * 151.2f - 1e-4f) << "bar " << i;
      EXPECT_FLOAT_EQ(bar.y + 0.5f * bar.height, 820.8f) << "bar " << i;
    }
    EXPECT_EQ(std::get<Text>(nodes[37]).text, c.clock);
    EXPECT_FLOAT_EQ(std::get<Rect>(nodes[38]).width, c.progress_width);
  }
}

TEST(PodcastWaveform, GeometryAtFullHd) {
  const model::NodeList nodes =
      render_design(kPodcastWaveform, 0, model::VideoConfig{30.0, 1920, 1080, 100});
  ASSERT_EQ(nodes.size(), 39u);
  EXPECT_EQ(std::get<Circle>(nodes[1]).fill, rgb(0x00F0FF, 20));  // 255 x 0.08 = 20.4
  const auto& badge = std::get<Rect>(nodes[2]);
  EXPECT_FLOAT_EQ(badge.x, 830.0f);
  EXPECT_FLOAT_EQ(badge.y, 129.6f);
  EXPECT_FLOAT_EQ(badge.width, 260.0f);
  EXPECT_EQ(badge.stroke, rgb(0x00F0FF, 102));
  EXPECT_EQ(std::get<Text>(nodes[3]).text, "AUDIO BROADCAST");
  EXPECT_FLOAT_EQ(std::get<Circle>(nodes[4]).radius, 151.2f + 12.0f);
  EXPECT_FLOAT_EQ(std::get<Circle>(nodes[5]).radius, 151.2f);
  EXPECT_EQ(std::get<Text>(nodes[6]).text, "\xF0\x9F\x8E\x99");
  EXPECT_EQ(std::get<Text>(nodes[7]).text, "THE ORVANE VIDEO ENGINE");
  EXPECT_FLOAT_EQ(std::get<Text>(nodes[7]).size, 44.0f);
  // Just the fixed start and the separator are checked, so the names can change freely.
  EXPECT_TRUE(std::get<Text>(nodes[8]).text.starts_with("Episode 42 \xE2\x80\xA2 Hosted by "));
  EXPECT_NE(std::get<Text>(nodes[8]).text.find(" & "), std::string::npos);
  const auto& first_bar = std::get<Rect>(nodes[9]);
  const auto& second_bar = std::get<Rect>(nodes[10]);
  EXPECT_FLOAT_EQ(first_bar.x, 192.0f);
  EXPECT_FLOAT_EQ(first_bar.width, 35.657143f);
  // The 28 bars share 1536 units, 80% of the width: 1536 / 28 = 54.857 per slot, of which the bar
  // fills 65%, or 35.657.
  EXPECT_FLOAT_EQ(second_bar.x - first_bar.x, 54.857143f);
  EXPECT_FLOAT_EQ(first_bar.corner_radius, 0.4f * 35.657143f);
}

TEST(PodcastWaveform, SmallFrameAndProps) {
  // The accent carries its own alpha, 0x80 = 128, which the ring's opacity then multiplies; the
  // label is shown after the slash as it was given.
  const nlohmann::json props{{"duration_label", "1:02:03"}, {"accent", "#FF000080"}};
  const model::NodeList nodes =
      render_design(kPodcastWaveform, 0, model::VideoConfig{30.0, 200, 150, 100}, props);
  ASSERT_EQ(nodes.size(), 39u);
  // The 14% of the height that gives 151.2 at 1080 would be 21 here, so 40 is a lower limit.
  EXPECT_FLOAT_EQ(std::get<Circle>(nodes[5]).radius, 40.0f);
  EXPECT_FLOAT_EQ(std::get<Rect>(nodes[2]).width, 80.0f);
  EXPECT_EQ(std::get<Circle>(nodes[4]).stroke, rgb(0xFF0000, 32));  // 128 x 0.25
  EXPECT_EQ(std::get<Text>(nodes[37]).text, "00:00 / 1:02:03");
  float tallest = 0.0f;
  for (int i = 0; i < 28; ++i) tallest = std::max(tallest, std::get<Rect>(nodes[9 + i]).height);
  EXPECT_LE(tallest, 30.0f);
}

}  // namespace
}  // namespace orvane::composition
