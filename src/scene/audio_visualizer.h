// The AudioVisualizer node: the sound of an audio file at one moment drawn as bars, an
// oscilloscope wave or radial spokes in the node's box, in the node's colour. Levels
// and samples come from the media services; a file that cannot be decoded draws the
// zero-level shapes, while a path refused by the asset sandbox, or a file refused for
// its format (a SecurityViolation of load_audio: a playlist that names other files),
// fails the frame.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/color.h"
#include "model/scene_node.h"
#include "scene/draw_node.h"

namespace orvane::scene {

// The most bars or spokes one visualiser draws; more fail with a Scene error instead of
// drawing without end.
inline constexpr std::uint64_t kMaxVisualizerBars = 65536;

// The AudioVisualizer case of draw_node; `opacity` is the inherited opacity.
[[nodiscard]] DrawResult draw_audio_visualizer_node(Pixmap& pixmap,
                                                    const model::AudioVisualizer& node,
                                                    const Transform& transform,
                                                    RenderContext& context, float opacity);

// Draws the style for `source` at `time_secs` in the box with `color` (its alpha
// already scaled by the opacity) under `transform`.
[[nodiscard]] DrawResult draw_audio_visualizer(Pixmap& canvas, RenderContext& context,
                                               std::string_view source, float x, float y,
                                               float width, float height, double time_secs,
                                               model::Color color,
                                               const model::VisualizerStyle& style,
                                               const Transform& transform);

}  // namespace orvane::scene
