#include <gtest/gtest.h>

#include "composition/builtin_designs.h"
#include "render_design.h"

namespace orvane::composition {
namespace {

using model::Rect;
using model::Text;

constexpr const char* kBlock = "\xE2\x96\x8B";

TEST(CodeTerminal, TypesTheCommandBehindABlinkingCursor) {
  struct Case {
    std::uint32_t frame;  // of 101 frames
    std::size_t typed;
    bool cursor;
    bool badge;
  };
  const Case kCases[] =
      {
          {0, 0, true, false},    {14, 11, true, false},  {15, 12, false, false},
          {20, 16, false, false}, {29, 24, false, false}, {30, 24, true, false},
          {46, 37, false, false}, {50, 37, false, false}, {51, 37, false, true},
          {100, 37, true, true},  {105, 37, false, true},  // the blink runs past the end
      };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.frame);
    const model::NodeList nodes =
        render_design(kCodeTerminal, c.frame, model::VideoConfig{30.0, 1920, 1080, 101});
    ASSERT_EQ(nodes.size(), c.badge ? 17u : 15u);
    const std::string& command = std::get<Text>(nodes[8]).text;
    const std::string cursor = c.cursor ? kBlock : " ";
    ASSERT_TRUE(command.ends_with(cursor));
    EXPECT_EQ(command.size() - cursor.size(), c.typed);
    if (c.badge) {
      EXPECT_EQ(std::get<Text>(nodes[15]).text, "\xE2\x9C\x93 Render complete in 18ms");
    }
  }
}

TEST(CodeTerminal, FixedTexts) {
  const model::NodeList nodes =
      render_design(kCodeTerminal, 100, model::VideoConfig{30.0, 1920, 1080, 101});
  EXPECT_EQ(std::get<Text>(nodes[6]).text, "orvane \xE2\x80\x94 bash \xE2\x80\x94 80x24");
  EXPECT_EQ(std::get<Text>(nodes[7]).text, "\xE2\x9E\x9C  orvane git:(main) ");
  EXPECT_EQ(std::get<Text>(nodes[8]).text.size(), 37u + 3u);
  const std::size_t lengths[] = {34, 33, 32, 28, 1};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::get<Text>(nodes[9 + i]).text.size(), lengths[i]);
  }
  EXPECT_EQ(std::get<Text>(nodes[13]).text, "}");
}

TEST(CodeTerminal, WindowGeometry) {
  struct Case {
    std::uint32_t width, height;
    float tw, th, wx, wy, fs;
  };
  const Case kCases[] = {
      {1920, 1080, 1689.6f, 864.0f, 115.2f, 108.0f, 22.0f},
      {640, 360, 563.2f, 288.0f, 38.4f, 36.0f, 14.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.width);
    const model::NodeList nodes =
        render_design(kCodeTerminal, 0, model::VideoConfig{30.0, c.width, c.height, 101});
    const auto& window = std::get<Rect>(nodes[1]);
    EXPECT_FLOAT_EQ(window.width, c.tw);
    EXPECT_FLOAT_EQ(window.height, c.th);
    EXPECT_FLOAT_EQ(window.x, c.wx);
    EXPECT_FLOAT_EQ(window.y, c.wy);
    EXPECT_FLOAT_EQ(std::get<Text>(nodes[7]).size, c.fs);
    EXPECT_FLOAT_EQ(std::get<Text>(nodes[9]).size, 0.95f * c.fs);
    EXPECT_FLOAT_EQ(std::get<model::Circle>(nodes[5]).cx, c.wx + 62.0f);
  }
}

// The button centres are wx + 22, wx + 42 and wx + 62 exactly, the listing's
// baselines wy + 120 ... wy + 240: at a width of 1, (wx + 22) + 20 is a
// different f32 than wx + 42.
TEST(CodeTerminal, OffsetsAreAddedWhole) {
  const model::NodeList nodes = render_design(kCodeTerminal, 0, model::VideoConfig{30.0, 1, 1, 101});
  ASSERT_EQ(nodes.size(), 15u);
  const auto& window = std::get<Rect>(nodes[1]);
  const float offsets[] = {22.0f, 42.0f, 62.0f};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::get<model::Circle>(nodes[3 + i]).cx, window.x + offsets[i]);
  }
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::get<Text>(nodes[9 + i]).y, window.y + static_cast<float>(120 + 30 * i));
  }
}

}  // namespace
}  // namespace orvane::composition
