// The names of a pie's wedges: every named wedge with a percentage shows its
// name outside the rim, no two names overlap, and none leaves the chart's box;
// and a pie in a box of any size draws nothing outside it.
#include <gtest/gtest.h>

#include <algorithm>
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

struct Box {
  float left, top, right, bottom;
  [[nodiscard]] bool overlaps(const Box& o) const {
    return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
  }
};

// The box the chart reserves for a name: its estimated width, a line of 1.2 x
// size whose baseline lies 0.8 x size below its top.
Box name_box(const Text& t) {
  const float top = t.y - 0.8f * t.size;
  return {t.x, top, t.x + semibold_text_width(t.text, t.size), top + 1.2f * t.size};
}

// The pie's centre and outer radius, read from its first wedge: a pie's starts
// "M cx cy L x y A r r", a ring's starts at the top of the rim, "M cx top A r r".
struct Disc {
  float cx, cy, r;
};
Disc pie_disc(const NodeList& nodes) {
  for (const auto& node : nodes) {
    const auto* p = std::get_if<Path>(&node);
    if (p == nullptr) continue;
    Disc d{};
    const auto a = p->d.find(" A ");
    EXPECT_EQ(std::sscanf(p->d.c_str(), "M %f %f", &d.cx, &d.cy), 2);
    EXPECT_EQ(std::sscanf(p->d.c_str() + a, " A %f", &d.r), 1);
    if (p->d.find(" L ") > a) d.cy += d.r;
    return d;
  }
  ADD_FAILURE() << "no wedge";
  return {};
}

// The smallest distance from (x, y) to a point of `b`.
float distance_to(const Box& b, float x, float y) {
  const float dx = std::fmax(std::fmax(b.left - x, x - b.right), 0.0f);
  const float dy = std::fmax(std::fmax(b.top - y, y - b.bottom), 0.0f);
  return std::hypot(dx, dy);
}

struct Generated {
  std::vector<ChartValue> data;
  PieChartOptions options;
};

// A pie with runs of small neighbouring wedges (each a little above the 4 %
// that earns a percentage) among a few large ones, names of 1 to 16
// characters, and a box of 360 to 1000 px wide and 240 to 1000 px tall (big
// enough for names of at least 6 px), with a title and a hole at
// times.
Generated generate(std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  const auto count = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Generated g;
  std::vector<float> small(static_cast<std::size_t>(count(2, 12)));
  float small_total = 0;
  for (float& v : small) small_total += v = uniform(4.3f, 7.0f);
  std::vector<float> values(static_cast<std::size_t>(count(1, 4)));
  for (float& v : values) v = uniform(0.2f, 1.0f);
  float big_total = 0;
  for (float v : values) big_total += v;
  for (float& v : values) v *= (100 - small_total) / big_total;
  values.insert(values.begin() + count(0, static_cast<int>(values.size())), small.begin(), small.end());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ";
  for (float v : values) {
    std::string name;
    for (int n = count(1, 16); n > 0; --n) name += kLetters[count(0, sizeof kLetters - 2)];
    g.data.push_back({name, v, true});
  }
  g.options.width = static_cast<float>(count(360, 1000));
  g.options.height = static_cast<float>(count(240, 1000));
  if (count(0, 1) == 1) g.options.title = "Share of time";
  if (count(0, 2) == 0) g.options.donut = 0.5f;
  return g;
}

TEST(PieNames, NamedWedgesShowTheirNamesApartInsideTheBoxAndOffThePie) {
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    const Generated g = generate(seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << g.data.size() << " wedges in "
                                      << g.options.width << " x " << g.options.height
                                      << (g.options.title ? " with a title" : "")
                                      << (g.options.donut > 0 ? " as a ring" : ""));
    const NodeList nodes = pie_chart_nodes(g.data, g.options);
    float total = 0;
    for (const ChartValue& v : g.data) total += v.value;
    std::vector<std::string> want;
    std::vector<model::Color> colours;
    for (std::size_t i = 0; i < g.data.size(); ++i) {
      if (g.data[i].value / total <= 0.04f) continue;
      want.push_back(g.data[i].label);
      colours.push_back(kChartPalette[i % 6]);
    }
    std::vector<Text> names;
    for (const auto& node : nodes) {
      const auto* t = std::get_if<Text>(&node);
      if (t != nullptr && !t->text.ends_with('%') && t->text != "Share of time") names.push_back(*t);
    }
    ASSERT_EQ(names.size(), want.size());
    const Disc pie = pie_disc(nodes);
    // The names' places are sums of 32-bit floats: they may land 0.01 px past a
    // bound they were set on.
    constexpr float kSlack = 0.01f;
    const float top = g.options.title ? 40.0f : 0.0f;
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names[i].text, want[i]);
      EXPECT_EQ(names[i].color, colours[i]) << names[i].text;
      EXPECT_GE(names[i].size, 6.0f);
      const Box b = name_box(names[i]);
      EXPECT_GE(b.left, -kSlack) << names[i].text;
      EXPECT_LE(b.right, g.options.width + kSlack) << names[i].text;
      EXPECT_GE(b.top, top - kSlack) << names[i].text;
      EXPECT_LE(b.bottom, g.options.height + kSlack) << names[i].text;
      EXPECT_GE(distance_to(b, pie.cx, pie.cy), pie.r) << names[i].text << " lies on the pie";
      for (std::size_t j = 0; j < i; ++j) {
        Box shrunk = name_box(names[j]);
        shrunk.top += kSlack;
        shrunk.bottom -= kSlack;
        EXPECT_FALSE(b.overlaps(shrunk)) << names[i].text << " overlaps " << names[j].text;
      }
    }
  }
}

TEST(PieNames, PlainNumbersAndUnnamedPairsShowNoNames) {
  // Pairs whose first entry is not a text are labelled by position, as numbers are.
  const std::vector<ChartValue> unnamed = {{"0", 3}, {"1", 1, false}};
  const NodeList nodes = pie_chart_nodes(unnamed, {});
  EXPECT_EQ(texts(nodes), (std::vector<std::string>{"75%", "25%"}));
  EXPECT_EQ(paths(nodes)[0], "M 300.00 300.00 L 300.00 72.00 A 228.00 228.00 0 1 1 72.00 300.00 Z");
  // A named wedge of 4 % or less gets no percentage and no name, nor does an
  // empty name: the pie keeps its size.
  const std::vector<ChartValue> tiny = {{"", 96, true}, {"Tiny", 4, true}};
  EXPECT_EQ(texts(pie_chart_nodes(tiny, {})), (std::vector<std::string>{"96%"}));
  EXPECT_TRUE(paths(pie_chart_nodes(tiny, {}))[0].starts_with("M 300.00 300.00 L 300.00 72.00 A 228.00"));
}

TEST(PieNames, TitleIsDrawnAsTheBarChartsAndThePieStandsBelowIt) {
  const std::vector<ChartValue> data = {{"Video", 45, true}, {"Audio", 25, true}, {"Text", 30, true}};
  const NodeList nodes = pie_chart_nodes(data, {.width = 600, .height = 640, .title = "Budget"});
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes[0], model::SceneNode(Text{"Budget", {}, 270, 15 + 0.8f * 18, 18, {255, 255, 255, 255}, 600}));
  const Disc pie = pie_disc(nodes);
  EXPECT_EQ(pie.cx, 300);
  EXPECT_EQ(pie.cy, 340);  // the middle of the 600 px below the title's 40 px band
  EXPECT_EQ(pie.r, 228) << "these short names fit beside the pie at its full size";
  EXPECT_EQ(texts(nodes), (std::vector<std::string>{"Budget", "45%", "25%", "30%", "Video", "Audio", "Text"}));
  // A title with plain numbers: the same title, the pie below its band.
  const NodeList plain = pie_chart_nodes(std::vector<ChartValue>{{"0", 1}}, {.title = "Budget"});
  EXPECT_EQ(std::get<Text>(plain[0]).text, "Budget");
  EXPECT_TRUE(paths(plain)[0].starts_with("M 300.00 320.00 L 300.00 107.20 A 212.80 212.80"));
  // With no data there is no title either, as for bars.
  EXPECT_TRUE(pie_chart_nodes({}, {.title = "Budget"}).empty());
}

TEST(PieNames, TooSmallABoxShowsNoNames) {
  const std::vector<ChartValue> data = {{"A long name for a wedge", 50, true}, {"Another long name", 50, true}};
  const NodeList nodes = pie_chart_nodes(data, {.width = 120, .height = 120});
  EXPECT_EQ(texts(nodes), (std::vector<std::string>{"50%", "50%"}));
  EXPECT_TRUE(paths(nodes)[0].starts_with("M 60.00 60.00 L 60.00 14.40 A 45.60 45.60"));
}

// The ink of `t` drawn alone on a transparent frame of w x h: left, top, right,
// bottom in pixel edges, or all -1 when it drew nothing.
Box ink_box(const Text& t, std::uint32_t w, std::uint32_t h) {
  scene::NativeRenderer renderer = scene::new_native_renderer(std::make_unique<media::MediaCaches>());
  const model::SceneNode node = t;
  const auto frame = scene::rasterize_scene(renderer, std::span(&node, 1),
                                            model::VideoConfig{.fps = 30, .width = w, .height = h});
  EXPECT_TRUE(frame.has_value());
  Box ink{-1, -1, -1, -1};
  if (!frame) return ink;
  for (std::uint32_t y = 0; y < h; ++y) {
    const auto row = frame->row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      if (row[x * 4 + 3] == 0) continue;
      const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
      if (ink.left < 0) ink = {fx, fy, fx + 1, fy + 1};
      ink = {std::fmin(ink.left, fx), std::fmin(ink.top, fy), std::fmax(ink.right, fx + 1),
             std::fmax(ink.bottom, fy + 1)};
    }
  }
  return ink;
}

TEST(PieNames, WidthEstimateCoversTheInkOfWideAndNarrowWords) {
  const char* const kWords[] = {"Gym", "WWWW", "MMM", "mmmm", "HELLO WORLD", "iiii", "Q3 Revenue",
                                "Entertainment", "\xC3\x89l\xC3\xA9phant", "\xE5\xA3\xB2\xE4\xB8\x8A"};
  for (const char* word : kWords) {
    for (const float size : {6.0f, 13.0f, 30.0f}) {
      const Text t{word, {}, 10, 60, size, {255, 255, 255, 255}, 600};
      const Box ink = ink_box(t, 600, 100);
      ASSERT_GE(ink.left, 0) << word << " drew nothing";
      EXPECT_LE(ink.right, name_box(t).right) << word << " at " << size;
    }
  }
}

TEST(PieNames, DrawnNamesStayApartAndInsideTheBox) {
  // A household budget with five small neighbours, in a box just big enough:
  // the width estimate must hold for the letters as the font draws them.
  const std::vector<ChartValue> data = {
      {"Rent", 38, true},      {"Groceries", 17, true}, {"Transport", 9, true}, {"Utilities", 6, true},
      {"Insurance", 5, true},  {"Phone", 4.5f, true},   {"Gym", 4.5f, true},    {"Entertainment", 6, true},
      {"Savings", 10, true},
  };
  constexpr std::uint32_t kWidth = 420, kHeight = 300;
  const NodeList nodes = pie_chart_nodes(data, {.width = kWidth, .height = kHeight, .title = "Where it goes"});
  std::vector<Box> inks;
  for (const auto& node : nodes) {
    const auto* t = std::get_if<Text>(&node);
    if (t == nullptr || t->text.ends_with('%') || t->text == "Where it goes") continue;
    const Box ink = ink_box(*t, kWidth, kHeight);
    ASSERT_GE(ink.left, 0) << t->text << " drew nothing";
    EXPECT_GT(ink.left, 0) << t->text;
    EXPECT_LT(ink.right, kWidth) << t->text;
    EXPECT_GE(ink.top, 40) << t->text;
    EXPECT_LT(ink.bottom, kHeight) << t->text;
    for (const Box& other : inks) EXPECT_FALSE(ink.overlaps(other)) << t->text;
    inks.push_back(ink);
  }
  EXPECT_EQ(inks.size(), data.size());
}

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

// A pie in a box of any size: no radius is negative, and nothing the chart draws
// (title, wedges, percentages, names) leaves its box. Where the box is too small
// for a part, that part is left out.

// Boxes from 1 px to a few hundred, often tiny or low (below the title's 40 px
// band and just above it), at whole and fractional sizes; 1 to 7 values, named
// or not; a title (short, long or wide) and a hole at times.
Generated generate_box(std::uint32_t seed) {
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
    const Generated g = generate_box(seed);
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
// pie alone in the whole box; no percentage that would reach out of it or off
// the pie, overlap another or lie under a later wedge; and no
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
      // Percentages that would overlap, lie under the second wedge or reach
      // off pies of 11 to 18 px: none shows.
      {"a titled pie 30 px high: no room for the band", 200, 30, "Share", {},
       "M 100.00 15.00 L 100.00 3.60 A 11.40 11.40 0 0 1 100.00 26.40 Z"},
      {"38 px: the title fits, but no pie below it", 200, 38, "Share", {},
       "M 100.00 19.00 L 100.00 4.56 A 14.44 14.44 0 0 1 100.00 33.44 Z"},
      {"50 px: the title and a pie of 3.5 px below it", 200, 50, "Share", {"Share"},
       "M 100.00 45.00 L 100.00 41.50 A 3.50 3.50 0 0 1 100.00 48.50 Z"},
      {"48 px: no pie below the title's band", 200, 48, "Share", {},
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

// The box a percentage's ink may take: its line and the 2 px above it.
Box percentage_ink(const Text& t) {
  const Box line = name_box(t);
  return {line.left, line.top - 2.0f, line.right, line.bottom};
}

// Percentages stay readable in boxes of every size: no two overlap, none lies
// where a wedge drawn after it covers any of it (its ink box sampled every half
// pixel against the later wedges, their outline's pixel included), and each
// lies on the pie, neither past its rim nor in a ring's hole (white on the
// background). The pies users met first: an 80 x 80 named pie printed "50%"
// over "50%" (then one "50%" whose "5" lay off the pie: it read "0%"), and a
// titled one in a 200 x 60 card drew a wedge over "45%".
TEST(PieBox, PercentagesNeitherOverlapNorLieUnderALaterWedge) {
  std::vector<Generated> pies;
  pies.push_back({{{"A", 1, true}, {"B", 1, true}}, {.width = 80, .height = 80}});
  pies.push_back({{{"Video", 45, true}, {"Audio", 30, true}, {"Text", 25, true}},
                  {.width = 200, .height = 60, .title = "Budget"}});
  for (std::uint32_t seed = 1; seed <= 300; ++seed) pies.push_back(generate_box(seed));
  for (std::uint32_t seed = 1; seed <= 100; ++seed) pies.push_back(generate(seed));
  std::size_t shown = 0;
  for (std::size_t k = 0; k < pies.size(); ++k) {
    const Generated& g = pies[k];
    SCOPED_TRACE(::testing::Message() << "pie " << k << ": " << g.data.size() << " values in " << g.options.width
                                      << " x " << g.options.height);
    const NodeList nodes = pie_chart_nodes(g.data, g.options);
    if (paths(nodes).empty()) continue;
    const Disc pie = pie_disc(nodes);
    float total = 0;
    for (const ChartValue& v : g.data) total += std::fmax(v.value, 0.0f);
    // Each wedge's angles, in data order from straight up, clockwise.
    std::vector<std::pair<float, float>> wedges;
    float angle = -1.5707964f;
    for (const ChartValue& v : g.data) {
      const float sweep = std::fmax(v.value, 0.0f) / total * 6.2831855f;
      wedges.emplace_back(angle, angle + sweep);
      angle += sweep;
    }
    const auto covered = [&](float x, float y, std::size_t w) {  // by wedge w, its outline's pixel included
      if (std::hypot(x - pie.cx, y - pie.cy) > pie.r + 1.0f || wedges[w].second <= wedges[w].first) return false;
      float a = std::atan2(y - pie.cy, x - pie.cx);
      while (a < wedges[w].first) a += 6.2831855f;
      return a <= wedges[w].second || std::hypot(x - pie.cx, y - pie.cy) < 1.5f;
    };
    const float hole = g.options.donut > 0.0f ? std::fmin(g.options.donut, 0.9f) * pie.r : 0.0f;
    std::vector<Box> inks;
    std::size_t wedge = 0;
    for (const auto& node : nodes) {
      if (std::holds_alternative<Path>(node)) {
        ++wedge;
        continue;
      }
      const auto* t = std::get_if<Text>(&node);
      if (t == nullptr || !t->text.ends_with('%')) continue;
      ++shown;
      const Box ink = percentage_ink(*t);
      for (const Box& other : inks) EXPECT_FALSE(ink.overlaps(other)) << t->text << " over another percentage";
      inks.push_back(ink);
      for (float y = ink.top; y <= ink.bottom; y += 0.5f) {
        for (float x = ink.left; x <= ink.right; x += 0.5f) {
          for (std::size_t later = wedge; later < wedges.size(); ++later) {
            ASSERT_FALSE(covered(x, y, later)) << t->text << " under wedge " << later << " at " << x << ", " << y;
          }
          const float from_centre = std::hypot(x - pie.cx, y - pie.cy);
          ASSERT_TRUE(from_centre <= pie.r + 0.01f && from_centre >= hole - 0.01f)
              << t->text << " off the pie at " << x << ", " << y;
        }
      }
    }
  }
  EXPECT_GT(shown, 400u);  // most pies still show their percentages
}

}  // namespace
}  // namespace orvane::charts
