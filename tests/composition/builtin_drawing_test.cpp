// Every built-in's frames go through the real rasterizer: path data, filter
// parameters, layers and text of the designs must all be accepted by drawing.
#include <gtest/gtest.h>

#include <algorithm>

#include "composition/registry.h"
#include "media/media_caches.h"
#include "scene/draw_node.h"
#include "scene/native_renderer.h"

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

}  // namespace
}  // namespace orvane::composition
