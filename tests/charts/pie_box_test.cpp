// A pie in a box of any size: no radius is negative, and nothing the chart draws
// (title, wedges, percentages, names) leaves its box. Where the box is too small
// for a part, that part is left out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chart_test_support.h"
#include "charts/native_charts.h"
#include "charts/text_estimate.h"
#include "media/media_caches.h"
#include "scene/draw_node.h"
#include "scene/native_renderer.h"

namespace orvane::charts {
namespace {

using model::NodeList;
using model::Path;
using model::Text;

// Every radius the arcs of a path text are written with ("A rx ry ...").
std::vector<float> arc_radii(const std::string& d) {
  std::vector<float> radii;
  for (std::size_t at = d.find(" A "); at != std::string::npos; at = d.find(" A ", at + 1)) {
    float rx = 0, ry = 0;
    EXPECT_EQ(std::sscanf(d.c_str() + at, " A %f %f", &rx, &ry), 2) << d;
    radii.push_back(rx);
    radii.push_back(ry);
  }
  return radii;
}

constexpr std::uint32_t kMargin = 10;  // frame pixels around the chart's box on every side

// The pixels `nodes` draw outside their box of w x h, drawn with the box's top-left
// corner at (kMargin, kMargin) of a transparent frame: a pixel counts when its
// square does not meet the box (one the box's edge cuts through is inside).
std::size_t pixels_outside(const NodeList& nodes, float w, float h) {
  scene::NativeRenderer renderer = scene::new_native_renderer(std::make_unique<media::MediaCaches>());
  model::Group placed{};
  placed.children = nodes;
  placed.translate_x = kMargin;
  placed.translate_y = kMargin;
  const model::SceneNode node = placed;
  const auto fw = static_cast<std::uint32_t>(std::ceil(w)) + 2 * kMargin;
  const auto fh = static_cast<std::uint32_t>(std::ceil(h)) + 2 * kMargin;
  const auto frame =
      scene::rasterize_scene(renderer, std::span(&node, 1), model::VideoConfig{.fps = 30, .width = fw, .height = fh});
  EXPECT_TRUE(frame.has_value());
  if (!frame) return 0;
  std::size_t outside = 0;
  for (std::uint32_t y = 0; y < fh; ++y) {
    const auto row = frame->row(y);
    const bool row_outside = y + 1 <= kMargin || static_cast<float>(y) >= kMargin + h;
    for (std::uint32_t x = 0; x < fw; ++x) {
      if (row[x * 4 + 3] == 0) continue;
      outside += row_outside || x + 1 <= kMargin || static_cast<float>(x) >= kMargin + w;
    }
  }
  return outside;
}

struct Generated {
  std::vector<ChartValue> data;
  PieChartOptions options;
};

// Boxes from 1 px to a few hundred, often tiny or low (below the title's 40 px
// band and just above it), at whole and fractional sizes; 1 to 7 values, named
// or not; a title (short, long or wide) and a hole at times.
Generated generate(std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  const auto count = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const auto side = [&]() {
    float s = 0;
    switch (count(0, 3)) {
      case 0: s = uniform(1, 20); break;
      case 1: s = uniform(20, 60); break;
      case 2: s = uniform(30, 90); break;
      default: s = uniform(60, 400); break;
    }
    return count(0, 1) == 0 ? std::round(s) : s;
  };
  Generated g;
  g.options.width = side();
  g.options.height = side();
  static const char* const kTitles[] = {"Q", "Share", "Budget 2026", "WWW MMM", "Where the time goes each week"};
  if (count(0, 1) == 1) g.options.title = kTitles[count(0, 4)];
  if (count(0, 2) == 0) g.options.donut = count(0, 1) == 0 ? 0.5f : 2.0f;
  const bool named = count(0, 1) == 1;
  static const char* const kNames[] = {"Rent", "Food", "Gym", "Entertainment", "Wages", "Other"};
  for (int n = count(1, 7); n > 0; --n) {
    const int i = count(0, 5);
    g.data.push_back({named ? kNames[i] : std::to_string(g.data.size()), uniform(0.5f, 10.0f), named});
  }
  return g;
}

TEST(PieBox, NothingLeavesTheBoxAndNoRadiusIsNegative) {
  std::size_t titled_low = 0, drawn = 0;
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    const Generated g = generate(seed);
    const float w = g.options.width, h = g.options.height;
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ": " << g.data.size() << " values in " << w << " x " << h
                                      << (g.options.title ? " titled \"" + *g.options.title + "\"" : "")
                                      << (g.options.donut > 0 ? " as a ring" : ""));
    const NodeList nodes = pie_chart_nodes(g.data, g.options);
    for (const std::string& d : paths(nodes)) {
      for (const float r : arc_radii(d)) EXPECT_GE(r, 0.0f) << d;
    }
    EXPECT_EQ(pixels_outside(nodes, w, h), 0u);
    titled_low += g.options.title && h < 40 ? 1 : 0;
    drawn += paths(nodes).empty() ? 0 : 1;
  }
  EXPECT_GT(titled_low, 30u);  // the generator reaches the boxes below the title's band
  EXPECT_GT(drawn, 300u);      // and most boxes hold a pie
}

// What a small box shows: the title where a pie fits below its band, else the
// pie alone in the whole box; no percentage that would reach out of it; and no
// pie in a box under 9 px, where the outline's joins at the centre would.
TEST(PieBox, SmallBoxesDrawWhatFits) {
  struct Case {
    const char* name;
    float width, height;
    const char* title;  // none when empty
    std::vector<std::string> texts;
    const char* first_path;  // none when empty
  };
  const std::string long_title(70, 'x');
  const Case kCases[] = {
      {"a titled pie 30 px high: no room for the band", 200, 30, "Share", {"50%", "50%"},
       "M 100.00 15.00 L 100.00 3.60 A 11.40 11.40 0 0 1 100.00 26.40 Z"},
      {"38 px: the title fits, but no pie below it", 200, 38, "Share", {"50%", "50%"},
       "M 100.00 19.00 L 100.00 4.56 A 14.44 14.44 0 0 1 100.00 33.44 Z"},
      {"50 px: the title and a pie of 3.5 px below it", 200, 50, "Share", {"Share"},
       "M 100.00 45.00 L 100.00 41.50 A 3.50 3.50 0 0 1 100.00 48.50 Z"},
      {"48 px: no pie below the title's band", 200, 48, "Share", {"50%", "50%"},
       "M 100.00 24.00 L 100.00 5.76 A 18.24 18.24 0 0 1 100.00 42.24 Z"},
      {"a title wider than the box", 600, 600, long_title.c_str(), {"50%", "50%"},
       "M 300.00 300.00 L 300.00 72.00 A 228.00 228.00 0 0 1 300.00 528.00 Z"},
      {"40 px: the percentages would reach out", 40, 40, "", {},
       "M 20.00 20.00 L 20.00 4.80 A 15.20 15.20 0 0 1 20.00 35.20 Z"},
      {"10 px: the outline keeps the rim inside", 10, 10, "", {}, "M 5.00 5.00 L 5.00 1.50 A 3.50 3.50 0 0 1 5.00 8.50 Z"},
      {"9 px: the smallest pie", 9, 9, "", {}, "M 4.50 4.50 L 4.50 1.50 A 3.00 3.00 0 0 1 4.50 7.50 Z"},
      {"8.9 px: no pie", 100, 8.9f, "", {}, ""},
      {"a negative width", -100, 100, "", {}, ""},
  };
  const std::vector<ChartValue> halves = {{"0", 1}, {"1", 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PieChartOptions options;
    options.width = c.width;
    options.height = c.height;
    if (*c.title != '\0') options.title = c.title;
    const NodeList nodes = pie_chart_nodes(halves, options);
    EXPECT_EQ(texts(nodes), c.texts);
    const std::vector<std::string> wedges = paths(nodes);
    if (*c.first_path == '\0') {
      EXPECT_TRUE(wedges.empty());
    } else {
      ASSERT_EQ(wedges.size(), 2u);
      EXPECT_EQ(wedges[0], c.first_path);
    }
  }
}

// A percentage's ink, wherever its place falls between pixels, meets only pixels
// of its estimated line (the width of text_estimate.h, 1.2 x 13 px tall) and of
// the 2 px above it, which the pie keeps inside the box.
TEST(PieBox, PercentageInkStaysNearItsLine) {
  scene::NativeRenderer renderer = scene::new_native_renderer(std::make_unique<media::MediaCaches>());
  for (int p = 1; p <= 100; ++p) {
    const std::string text = std::to_string(p) + "%";
    for (const float fraction : {0.0f, 0.25f, 0.5f, 0.75f, 0.99f}) {
      const Text t{text, {}, 10 + fraction, 30 + 0.99f - fraction, 13, {255, 255, 255, 255}, 700};
      const float left = t.x, right = t.x + semibold_text_width(text, 13);
      const float top = t.y - 0.8f * 13 - 2, bottom = t.y + 0.4f * 13;
      const model::SceneNode node = t;
      const auto frame = scene::rasterize_scene(renderer, std::span(&node, 1),
                                                model::VideoConfig{.fps = 30, .width = 100, .height = 50});
      ASSERT_TRUE(frame.has_value());
      std::size_t beyond = 0;
      for (std::uint32_t y = 0; y < 50; ++y) {
        for (std::uint32_t x = 0; x < 100; ++x) {
          if (frame->row(y)[x * 4 + 3] == 0) continue;
          const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
          beyond += fx + 1 <= left || fx >= right || fy + 1 <= top || fy >= bottom;
        }
      }
      EXPECT_EQ(beyond, 0u) << text << " at +" << fraction;
    }
  }
}

}  // namespace
}  // namespace orvane::charts
