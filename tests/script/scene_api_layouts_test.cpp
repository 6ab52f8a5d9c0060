// Layouts from scene scripts: the options of flex_row, flex_col and grid, the
// leaves of a RhaiLayout with their checks, and the nodes add appends at the
// positions the layout engine computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "layout/rhai_layout.h"
#include "media/media_caches.h"
#include "model/video_config.h"
#include "scene/draw_node.h"
#include "scene/native_renderer.h"
#include "scene/text_layout.h"
#include "script/layout_builder.h"
#include "script_test_support.h"

namespace orvane::script {
namespace {

using testing::scene_of;

constexpr const char* kInvalid = "'; expected CSS color (#rrggbb, #rrggbbaa, rgba(...), or name)";

std::string number(float v) {
  std::string text = std::to_string(v);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

// One line per node: its kind and where it is.
std::string describe(const model::SceneNode& node) {
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, model::Rect>) {
          return "rect " + number(n.x) + "," + number(n.y) + " " + number(n.width) + "x" + number(n.height);
        } else if constexpr (std::is_same_v<T, model::Circle>) {
          return "circle " + number(n.cx) + "," + number(n.cy) + " r" + number(n.radius);
        } else if constexpr (std::is_same_v<T, model::Text>) {
          return "text " + number(n.x) + "," + number(n.y) + " '" + n.text + "'";
        } else {
          return "other";
        }
      },
      static_cast<const model::SceneNodeVariant&>(node));
}

// The nodes a script's scene ends with, one per line, or the failure text.
std::string layout_of(const std::string& statements) {
  auto nodes = scene_of(statements);
  if (!nodes) return nodes.error();
  std::string out;
  for (const auto& node : *nodes) out += describe(node) + "\n";
  return out;
}

// The left (or top) edges of the rects a flex row of `options` holding
// `leaves` adds, separated by spaces.
std::string rect_edges(const std::string& options, const std::string& leaves, bool tops) {
  auto nodes = scene_of("let l = s.flex_row(#{" + options + "}); " + leaves + "; s.add(l)");
  if (!nodes) return nodes.error();
  std::string edges;
  for (const auto& node : *nodes) {
    const auto& rect = std::get<model::Rect>(node);
    edges += (edges.empty() ? "" : " ") + number(tops ? rect.y : rect.x);
  }
  return edges;
}

// The RhaiLayout an expression gives.
layout::RhaiLayout layout_value(const std::string& expression) {
  auto result = testing::engine().eval("let s = scene();\n" + expression);
  EXPECT_TRUE(result) << (result ? "" : testing::failure_text(result.error()));
  if (!result) return {};
  const auto* value = result->flat().try_custom<LayoutBuilder>();
  EXPECT_NE(value, nullptr) << testing::engine().type_name(*result);
  return value ? value->layout() : layout::RhaiLayout{};
}

TEST(SceneLayouts, FlexRowPlacesLeavesSideBySide) {
  EXPECT_EQ(layout_of("let l = s.flex_row(#{}); l.rect(100, 50, \"red\"); l.circle(25, \"blue\"); s.add(l)"),
            "rect 0,0 100x50\ncircle 125,25 r25\n");
  EXPECT_EQ(layout_of("let l = s.flex_row(#{gap: 10}); l.rect(100, 50, \"red\"); l.circle(25, \"blue\");"
                      "s.add_layout(l)"),
            "rect 0,0 100x50\ncircle 135,25 r25\n");
  // A column with padding: the leaves stack below each other, moved by the
  // padding; a node keeps its own size (the box edges are rounded).
  EXPECT_EQ(layout_of("let l = s.flex_col(#{gap: 5.0, padding: 8}); l.rect(10.5, 20, \"red\");"
                      "l.round_rect(30, 10, \"red\", 4); s.add(l)"),
            "rect 8,8 10.5x20\nrect 8,33 30x10\n");
}

// Three 50 x 20 leaves in a row 410 wide: 260 pixels to share out.
TEST(SceneLayouts, JustifyMatchesCssFlexbox) {
  struct Case {
    const char* justify;
    const char* lefts;  // hand-computed left edges, rounded to whole pixels
  };
  const Case cases[] = {
      {"", "0 50 100"},  // no "justify"
      {"start", "0 50 100"},
      {"Center", "0 50 100"},  // keywords are case-sensitive
      {" center", "0 50 100"},  // and not trimmed
      {"end", "260 310 360"},
      {"flex-end", "260 310 360"},
      {"center", "130 180 230"},
      {"between", "0 180 360"},  // 130 between neighbours
      {"space-between", "0 180 360"},
      {"around", "43 180 317"},  // 86.67 around each, half at the ends: 43.33
      {"space-around", "43 180 317"},
      {"evenly", "65 180 295"},  // 65 in each of the four spaces
      {"space-evenly", "65 180 295"},
  };
  for (const Case& c : cases) {
    std::string options = "width: 410";
    if (*c.justify) options += std::string(", justify: \"") + c.justify + "\"";
    EXPECT_EQ(rect_edges(options, "for i in 0..3 { l.rect(50, 20, \"red\") }", false), c.lefts)
        << "justify '" << c.justify << "'";
  }
}

// Leaves 20 and 40 high in a row 100 high: the tops across the row.
TEST(SceneLayouts, AlignMatchesCssFlexbox) {
  struct Case {
    const char* align;
    const char* tops;
  };
  const Case cases[] = {
      {"", "0 0"},
      {"start", "0 0"},
      {"END", "0 0"},
      {"end", "80 60"},
      {"flex-end", "80 60"},
      {"center", "40 30"},
      // Leaves have no text baseline: each is synthesized from the bottom edge
      // of its box, so the bottoms line up below the tallest leaf's top.
      {"baseline", "20 0"},
      // Fixed-height leaves do not stretch.
      {"stretch", "0 0"},
  };
  for (const Case& c : cases) {
    std::string options = "height: 100";
    if (*c.align) options += std::string(", align: \"") + c.align + "\"";
    EXPECT_EQ(rect_edges(options, "l.rect(10, 20, \"red\"); l.rect(10, 40, \"red\")", true), c.tops)
        << "align '" << c.align << "'";
  }
}

TEST(SceneLayouts, GridColumnCountIsClamped) {
  struct Case {
    const char* options;
    std::uint32_t columns;
  };
  const Case cases[] = {
      {"#{}", 2},          {"#{cols: 3}", 3},           {"#{cols: 2.7}", 2},
      {"#{cols: 2.9}", 2}, {"#{cols: 0}", 1},           {"#{cols: -3}", 1},
      {"#{cols: 0.0/0.0}", 1}, {"#{cols: 1e9}", 65535}, {"#{cols: 1.0/0.0}", 65535},
      {"#{cols: \"4\"}", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout_value(std::string("s.grid(") + c.options + ")").style.grid_columns, c.columns) << c.options;
  }
  // The widest grid still lays out.
  EXPECT_EQ(layout_of("let l = s.grid(#{cols: 1e9}); l.rect(1, 1, \"red\"); s.add(l)"), "rect 0,0 1x1\n");
}

TEST(SceneLayouts, GridFillsRowsInChildOrder) {
  EXPECT_EQ(layout_of("let l = s.grid(#{cols: 3, width: 300}); for i in 0..4 { l.rect(50, 50, \"red\") } s.add(l)"),
            "rect 0,0 50x50\nrect 100,0 50x50\nrect 200,0 50x50\nrect 0,50 50x50\n");
  // Two columns of (310 - 2 * 5 - 10) / 2 = 145 inside the padding.
  EXPECT_EQ(layout_of("let l = s.grid(#{gap: 10, width: 310, padding: 5}); for i in 0..3 { l.circle(10, \"red\") }"
                      "s.add(l)"),
            "circle 15,15 r10\ncircle 170,15 r10\ncircle 15,45 r10\n");
}

TEST(SceneLayouts, ContainerOptions) {
  auto plain = layout_value("s.flex_row(#{})");
  EXPECT_EQ(plain.width, 1920.0f);
  EXPECT_EQ(plain.height, 1080.0f);
  EXPECT_EQ(plain.style.width.kind, layout::Dimension::Kind::Auto);
  EXPECT_FALSE(plain.background);
  EXPECT_FALSE(plain.border);

  auto sized = layout_value("s.flex_col(#{width: 800, height: 60.5, padding: \"9\", border_width: 3})");
  EXPECT_EQ(sized.width, 800.0f);
  EXPECT_EQ(sized.height, 60.5f);
  EXPECT_EQ(sized.style.width.kind, layout::Dimension::Kind::Length);
  EXPECT_EQ(sized.style.width.value, 800.0f);
  EXPECT_EQ(sized.style.height.value, 60.5f);
  EXPECT_EQ(sized.style.padding.left, 0.0f);  // a string is no number
  EXPECT_FALSE(sized.border);                 // no border without a colour

  // A background alone: no stroke and no corner radius, whatever border_radius says.
  auto bg = scene_of("let l = s.flex_row(#{bg: \"#ff0000\", border_radius: 9, width: 40, height: 30}); s.add(l)");
  ASSERT_TRUE(bg) << bg.error();
  ASSERT_EQ(bg->size(), 1u);
  const auto& bg_rect = std::get<model::Rect>(bg->front());
  EXPECT_EQ(describe(bg->front()), "rect 0,0 40x30");
  EXPECT_EQ(bg_rect.fill, (model::Color{255, 0, 0, 255}));
  EXPECT_FALSE(bg_rect.stroke);
  EXPECT_EQ(bg_rect.stroke_width, 0.0f);
  EXPECT_EQ(bg_rect.corner_radius, 0.0f);

  // A border alone: a transparent box outlined 1 pixel wide, drawn before the leaves.
  auto border = scene_of("s.rect(0.0, 0.0, 1.0, 1.0, \"red\"); let l = s.grid(#{border_color: \"blue\", height: 30});"
                         "l.rect(5, 5, \"red\"); s.add(l)");
  ASSERT_TRUE(border) << border.error();
  ASSERT_EQ(border->size(), 3u);
  const auto& box = std::get<model::Rect>((*border)[1]);
  EXPECT_EQ(describe((*border)[1]), "rect 0,0 1920x30");
  EXPECT_EQ(box.fill, (model::Color{0, 0, 0, 0}));
  EXPECT_EQ(box.stroke, (model::Color{0, 0, 255, 255}));
  EXPECT_EQ(box.stroke_width, 1.0f);
  EXPECT_EQ(describe((*border)[2]), "rect 0,0 5x5");

  // An empty layout adds nothing; the same layout added twice adds twice.
  EXPECT_EQ(layout_of("s.add(s.flex_row(#{width: 10}))"), "");
  EXPECT_EQ(layout_of("let l = s.flex_row(#{}); l.rect(1, 1, \"red\"); s.add(l); l.rect(2, 2, \"red\"); s.add(l)"),
            "rect 0,0 1x1\nrect 0,0 1x1\nrect 1,0 2x2\n");
}

TEST(SceneLayouts, TextLeavesAreAsWideAsTheirTextDraws) {
  auto nodes = scene_of("let l = s.flex_row(#{}); l.text(\"Hi\", 20, \"white\"); l.text_bold(\"h\u00e9llo\", 10.0, "
                        "\"white\"); l.text(\"\", 10, \"white\"); l.rect(1, 1, \"red\"); s.add(l)");
  ASSERT_TRUE(nodes) << nodes.error();
  ASSERT_EQ(nodes->size(), 4u);
  EXPECT_EQ(describe((*nodes)[0]), "text 0,20 'Hi'");
  EXPECT_EQ(std::get<model::Text>((*nodes)[0]).weight, 400);
  EXPECT_EQ(std::get<model::Text>((*nodes)[1]).weight, 700);
  EXPECT_TRUE(std::get<model::Text>((*nodes)[1]).fonts.empty());
  // The box is 1.2 * size high: a column puts the next leaf 24 below.
  EXPECT_EQ(layout_of("let l = s.flex_col(#{}); l.text(\"Hi\", 20, \"white\"); l.rect(1, 1, \"red\"); s.add(l)"),
            "text 0,20 'Hi'\nrect 0,24 1x1\n");

  // A text leaf's box is its drawn advance: a rect after it starts there (the
  // layout rounds boxes to whole pixels).
  auto advance = [](const char* text, float size) {
    auto width = scene::measure_text(text, {}, size);
    EXPECT_TRUE(width.has_value());
    return width.value_or(0.0f);
  };
  struct Case {
    const char* leaf;
    float width;
  };
  const Case kCases[] = {
      {"l.text(\"Hi\", 20, \"white\")", advance("Hi", 20)},
      {"l.text_bold(\"Hi\", 20, \"white\")", advance("Hi", 20)},  // bold keeps the advances
      {"l.text(\"WWW iii\", 48, \"white\")", advance("WWW iii", 48)},
      {"l.text(\"h\u00e9llo\", 10, \"white\")", advance("h\u00e9llo", 10)},
      {"l.text(\"a\U0001F680b\", 20, \"white\")", advance("a", 20) + 1.08f * 20 + advance("b", 20)},
      {"l.text(\"\", 10, \"white\")", 0.0f},
      // Too large to measure: the estimate, 0.6 * size a character.
      {"l.text(\"Hi\", 5000, \"white\")", 6000.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.leaf);
    auto placed = scene_of(std::string("let l = s.flex_row(#{width: 20000.0}); ") + c.leaf +
                           "; l.rect(1, 1, \"red\"); s.add(l)");
    ASSERT_TRUE(placed) << placed.error();
    ASSERT_EQ(placed->size(), 2u);
    EXPECT_EQ(std::get<model::Rect>((*placed)[1]).x, std::round(c.width));
  }
}

TEST(SceneLayouts, BaselineAlignmentPutsTextBaselinesOnOneRow) {
  // Sizes 48 and 24: both baselines 48 below the row's top; a rect, which has no
  // baseline, stands on it.
  auto nodes = scene_of("let l = s.flex_row(#{align: \"baseline\"}); l.text(\"Big\", 48, \"white\"); "
                        "l.rect(10, 10, \"red\"); l.text(\"small\", 24, \"white\"); s.add(l)");
  ASSERT_TRUE(nodes) << nodes.error();
  ASSERT_EQ(nodes->size(), 3u);
  const auto& big = std::get<model::Text>((*nodes)[0]);
  const auto& rect = std::get<model::Rect>((*nodes)[1]);
  const auto& small = std::get<model::Text>((*nodes)[2]);
  EXPECT_EQ(big.y, 48.0f);
  EXPECT_EQ(small.y, 48.0f);
  EXPECT_EQ(rect.y + rect.height, 48.0f);
}

TEST(SceneLayouts, CentredTextLeafIsCentredOnItsInk) {
  // "IIII" is symmetric, so its ink is centred where its advance is; the old
  // estimate of 0.6 x size a character put it 25 px left of centre.
  auto nodes = scene_of("let l = s.flex_row(#{width: 800.0, height: 100.0, justify: \"center\"}); "
                        "l.text(\"IIII\", 48, \"white\"); s.add(l)");
  ASSERT_TRUE(nodes) << nodes.error();
  scene::NativeRenderer renderer = scene::new_native_renderer(std::make_unique<media::MediaCaches>());
  const auto frame =
      scene::rasterize_scene(renderer, *nodes, model::VideoConfig{.fps = 30, .width = 800, .height = 100});
  ASSERT_TRUE(frame.has_value());
  int left = -1;
  int right = -1;
  for (std::uint32_t y = 0; y < frame->height(); ++y) {
    const auto row = frame->row(y);
    for (std::uint32_t x = 0; x < frame->width(); ++x) {
      if (row[x * 4 + 3] < 128) continue;
      if (left < 0 || static_cast<int>(x) < left) left = static_cast<int>(x);
      right = std::max(right, static_cast<int>(x));
    }
  }
  ASSERT_GE(left, 0);
  EXPECT_NEAR((left + right + 1) / 2.0, 400.0, 2.0) << "ink from " << left << " to " << right;
}

TEST(SceneLayouts, ChecksRunInTheirFixedOrder) {
  const std::string nope = std::string("invalid color 'nope") + kInvalid;
  struct Case {
    const char* call;
    std::string expected;
  };
  const Case cases[] = {
      {"l.rect(10, 10.5, \"red\")", "rect 0,0 10x10.5\n"},
      {"l.rect(-1, \"x\", \"nope\")", "width must not be negative"},
      {"l.rect(\"10\", 10, \"red\")", "width must be a valid number"},
      {"l.rect(1e39, 10, \"red\")", "width must be a finite 32-bit number"},
      {"l.rect(10, (), \"nope\")", "height must be a valid number"},
      {"l.rect(10, 10, \"nope\")", nope},
      {"l.round_rect(10, -1, \"nope\", -1)", "height must not be negative"},
      {"l.round_rect(10, 10, \"nope\", -1)", nope},  // the colour before the radius
      {"l.round_rect(10, 10, \"red\", -1)", "corner radius must not be negative"},
      {"l.circle(0.0/0.0, \"nope\")", "radius must be a finite 32-bit number"},
      {"l.circle(1, \"nope\")", nope},
      {"l.text(\"Hi\", -1, \"nope\")", "font size must not be negative"},
      {"l.text_bold(\"Hi\", true, \"nope\")", "font size must be a valid number"},
      {"l.text_bold(\"Hi\", 1, \"nope\")", nope},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout_of(std::string("let l = s.flex_row(#{}); ") + c.call + "; s.add(l)"), c.expected) << c.call;
  }
  // A failed leaf leaves the layout as it was.
  EXPECT_EQ(layout_of("let l = s.flex_row(#{}); try { l.rect(-1, 1, \"red\") } catch {} s.add(l)"), "");

  // Constructors: "bg" before "border_color"; other keys of the wrong type are ignored.
  const Case constructors[] = {
      {"s.flex_row(#{bg: \"nope\", border_color: \"bad\"})", nope},
      {"s.flex_col(#{bg: \"red\", border_color: \"nope\", border_width: \"x\"})", nope},
      {"s.grid(#{border_color: \"nope\", cols: \"x\"})", nope},
      {"s.grid(#{bg: 5, border_color: 7, justify: 1, gap: \"x\"})", ""},
  };
  for (const Case& c : constructors) {
    EXPECT_EQ(layout_of(std::string("s.add(") + c.call + ")"), c.expected) << c.call;
  }
}

TEST(SceneLayouts, LayoutsDoNotNest) {
  auto nodes = scene_of("let l = s.flex_row(#{}); let m = s.flex_row(#{}); l.add(m)");
  ASSERT_FALSE(nodes);
  EXPECT_NE(nodes.error().find("Function not found"), std::string::npos) << nodes.error();
}

}  // namespace
}  // namespace orvane::script
