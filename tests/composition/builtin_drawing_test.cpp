// Every built-in's frames go through the real rasterizer: path data, filter
// parameters, layers and text of the designs must all be accepted by drawing.
#include <gtest/gtest.h>

#include <algorithm>

#include "composition/builtin_designs.h"
#include "composition/registry.h"
#include "media/media_caches.h"
#include "render_design.h"
#include "scene/draw_node.h"
#include "scene/emoji_text.h"
#include "scene/font_state.h"
#include "scene/native_renderer.h"
#include "scene/shaping_text.h"

namespace orvane::composition {
namespace {

TEST(BuiltinDrawing, EveryDesignDrawsItsFrames) {
  const CompositionRegistry registry = builtin_compositions();
  scene::NativeRenderer renderer = scene::new_native_renderer(media::make_media_caches());
  const model::VideoConfig config{30.0, 320, 180, 10};
  auto events = model::TimeEventSchedule::from_events({{"voice_start", 2}, {"voice_end", 8}});
  ASSERT_TRUE(events.has_value());

  for (const std::string_view id : registry.composition_ids()) {
    SCOPED_TRACE(id);
    const auto composition = registry.get_composition(id);
    ASSERT_TRUE(composition.has_value());
    const auto frames =
        (*composition)->build_with_events(nlohmann::json::object(), config, *events);
    ASSERT_TRUE(frames.has_value());
    for (const std::uint32_t frame : {0u, 5u, 9u}) {
      SCOPED_TRACE(frame);
      const auto nodes = (*frames)->render_frame(frame);
      ASSERT_TRUE(nodes.has_value()) << message(nodes.error());
      const auto image = scene::rasterize_scene(renderer, *nodes, config);
      ASSERT_TRUE(image.has_value()) << model::message(image.error());
      ASSERT_EQ(image->width(), 320u);
      const auto bytes = image->bytes();
      EXPECT_TRUE(std::ranges::any_of(bytes, [](std::uint8_t b) { return b != 0; }));
    }
  }
}

// The terminal's prompt arrow, block cursor and check mark are text: no emoji piece
// (the painter would draw its smiley), every glyph a real one of some font (no
// missing-glyph box), and no pixel of the smiley's yellow face in the frame.
TEST(BuiltinDrawing, CodeTerminalDrawsItsSymbolsAsGlyphs) {
  const model::VideoConfig config{30.0, 1920, 1080, 101};
  const model::NodeList nodes = render_design(kCodeTerminal, 100, config);  // cursor and badge shown
  scene::NativeRenderer renderer = scene::new_native_renderer(media::make_media_caches());
  std::size_t texts = 0;
  for (const model::SceneNode& node : nodes) {
    const auto* text = std::get_if<model::Text>(&node);
    if (text == nullptr) continue;
    SCOPED_TRACE(text->text);
    ++texts;
    EXPECT_FALSE(scene::has_emoji_code_point(text->text));
    auto fonts = scene::load_font_source(renderer.font_state, text->fonts);
    ASSERT_TRUE(fonts.has_value());
    auto shaped = scene::shape_text(text->text, *fonts, text->size);
    ASSERT_TRUE(shaped.has_value());
    for (const scene::PositionedGlyph& glyph : shaped->glyphs) EXPECT_NE(glyph.glyph_id, 0u);
  }
  EXPECT_GE(texts, 9u);

  const auto image = scene::rasterize_scene(renderer, nodes, config);
  ASSERT_TRUE(image.has_value()) << model::message(image.error());
  const auto bytes = image->bytes();
  std::size_t smiley = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    smiley += bytes[i] == 0xFF && bytes[i + 1] == 0xD6 && bytes[i + 2] == 0x00;
  }
  EXPECT_EQ(smiley, 0u);
}

}  // namespace
}  // namespace orvane::composition
