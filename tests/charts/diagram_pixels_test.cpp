// Diagram labels as the rasterizer draws them: a layout's Text node y is the
// baseline of its line, so a label in capitals sits in the middle of its box.
#include <gtest/gtest.h>

#include <memory>

#include "charts/mermaid.h"
#include "chart_test_support.h"
#include "media/media_caches.h"
#include "scene/draw_node.h"
#include "scene/native_renderer.h"

namespace orvane::charts {
namespace {

struct InkRows {
  int top = -1;     // first row with ink
  int bottom = -1;  // last row with ink
};

// The rows holding ink of `label` drawn alone on a transparent frame.
InkRows ink_rows(const model::Text& label) {
  scene::NativeRenderer renderer = scene::new_native_renderer(std::make_unique<media::MediaCaches>());
  const model::SceneNode node = label;
  const auto frame = scene::rasterize_scene(renderer, std::span(&node, 1),
                                            model::VideoConfig{.fps = 30, .width = 640, .height = 320});
  EXPECT_TRUE(frame.has_value());
  InkRows rows;
  if (!frame) return rows;
  for (std::uint32_t y = 0; y < frame->height(); ++y) {
    const auto row = frame->row(y);
    for (std::uint32_t x = 0; x < frame->width(); ++x) {
      if (row[x * 4 + 3] == 0) continue;
      if (rows.top < 0) rows.top = static_cast<int>(y);
      rows.bottom = static_cast<int>(y);
      break;
    }
  }
  return rows;
}

TEST(DiagramPixels, CapitalsAreCentredInTheirBoxes) {
  struct Case {
    const char* source;
    std::size_t box;  // index of the box's Rect; its label follows it
  };
  const Case kCases[] = {
      {"sequenceDiagram\nparticipant EXIT", 0},
      {"graph TD\nA[HELD] --> B[EXIT]", 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    const auto nodes = render_mermaid(c.source, std::nullopt);
    ASSERT_TRUE(nodes.has_value());
    ASSERT_GT(nodes->size(), c.box + 1);
    const auto& box = std::get<model::Rect>((*nodes)[c.box]);
    const auto& label = std::get<model::Text>((*nodes)[c.box + 1]);
    const InkRows ink = ink_rows(label);
    ASSERT_GE(ink.top, 0) << "the label drew no ink";
    // Pixel edges: the ink covers [top, bottom + 1), the box [y, y + height). The
    // baseline 0.8 x size below the line's top puts the capitals' middle 0.06 x
    // size (0.8 px at 14) above the box's; the labels are bold, which grows the
    // capitals upwards from the baseline (0.5 px at weight 600 and size 14); and the
    // line lands on a whole row. A label placed by its top instead of its baseline
    // would be off by most of its size.
    const double ink_middle = (ink.top + ink.bottom + 1) / 2.0;
    const double box_middle = box.y + box.height / 2.0;
    EXPECT_NEAR(ink_middle, box_middle, 1.5) << "ink rows " << ink.top << " to " << ink.bottom;
  }
}

}  // namespace
}  // namespace orvane::charts
