/*
 * Draws a tree of scene nodes into one frame. rasterize_scene makes the pixmap and the render
 * context, then draw_nodes paints siblings in order, so later nodes land on top of earlier ones.
 * draw_node picks the drawing routine by the node's type, and a group goes back into draw_nodes
 * with its own transform and opacity multiplied into the inherited ones. The context travels
 * through the whole walk and carries the stroke budget shared by the shapes. The first error ends
 * the walk and is passed up, while a shape whose geometry cannot be built is skipped without one.
 */
#include "scene/draw_node.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "scene/audio_visualizer.h"
#include "scene/canvas.h"
#include "scene/emoji_draw.h"
#include "scene/layer.h"
#include "scene/media_nodes.h"
#include "scene/paint.h"
#include "scene/path_data.h"
#include "scene/shape_paths.h"
#include "scene/text_draw.h"

namespace orvane::scene {

using model::RenderError;

namespace {

// Every stroke of the shape cases: miter limit 4, butt caps, miter joins, no dashes.
Stroke shape_stroke(float width) { return Stroke{width, 4.0f, LineCap::kButt, LineJoin::kMiter}; }

// Strokes are counted against the frame's stroke budget in `strokes`.
DrawResult fill_and_stroke(Pixmap& pixmap, const Path& path, model::Color fill,
                           const std::optional<model::Color>& stroke, float stroke_width,
                           const Transform& transform, float opacity, StrokeBudget& strokes) {
  // The fill goes first because a stroke is centred on the outline: its inner half must paint over
  // the fill's edge. With width 10, 5 units lie inside the shape.
  fill_path(pixmap, path, paint_color(fill, opacity), transform);
  if (stroke && stroke_width > 0.0f)
    return stroke_path(pixmap, path, paint_color(*stroke, opacity), shape_stroke(stroke_width), transform, &strokes);
  return {};
}

DrawResult draw_rect(Pixmap& pixmap, const model::Rect& rect, const Transform& transform, float opacity,
                     StrokeBudget& strokes) {
  const auto edges = checked_rect(rect.x, rect.y, rect.width, rect.height);
  // A refused rectangle counts as drawn, so the rest of the scene still renders.
  if (!edges) return {};
  // A NaN radius fails this test and takes the square-cornered branch; covers_frame negates the
  // same comparison, so both agree on which rectangles are square.
  if (rect.corner_radius > 0.0f) {
    const auto path = rounded_rect_path(rect.x, rect.y, rect.width, rect.height, rect.corner_radius);
    if (path)
      return fill_and_stroke(pixmap, *path, rect.fill, rect.stroke, rect.stroke_width, transform, opacity, strokes);
    return {};
  }
  // fill_rect: the same pixels, without a coverage pass when the edges are whole pixels.
  fill_rect(pixmap, *edges, paint_color(rect.fill, opacity), transform);
  if (rect.stroke && rect.stroke_width > 0.0f) {
    // The outline path is built only when there is a stroke, since the fill works from the edges
    // alone.
    if (const auto path = rect_path(*edges))
      return stroke_path(pixmap, *path, paint_color(*rect.stroke, opacity), shape_stroke(rect.stroke_width),
                         transform, &strokes);
  }
  return {};
}

DrawResult draw_circle(Pixmap& pixmap, const model::Circle& circle, const Transform& transform,
                       float opacity, StrokeBudget& strokes) {
  const auto path = circle_path(circle.cx, circle.cy, circle.radius);
  if (!path) return {};
  return fill_and_stroke(pixmap, *path, circle.fill, circle.stroke, circle.stroke_width, transform, opacity,
                         strokes);
}

DrawResult draw_path(Pixmap& pixmap, const model::Path& node, const Transform& transform, float opacity,
                     StrokeBudget& strokes) {
  // The node's own opacity scales the inherited one for fill and stroke alike: 0.5 inside a group
  // at 0.5 paints at 0.25.
  const float o = opacity * node.opacity;
  const auto path = build_path_from_data(node.d);
  if (!path) return {};
  if (node.fill) fill_path(pixmap, *path, paint_color(*node.fill, o), transform);
  if (node.stroke && node.stroke_width > 0.0f)
    return stroke_path(pixmap, *path, paint_color(*node.stroke, o), shape_stroke(node.stroke_width), transform,
                       &strokes);
  return {};
}

// The rectangle a LinearGradient node fills and its paint; nothing when it
// draws nothing.
struct GradientFill {
  RectEdges edges;
  LinearGradientPaint paint;
};
// Shared by draw_linear_gradient and covers_frame, so the test for full cover judges the same
// edges and stops that are later drawn. A change made to only one of them could leave unwritten
// pixels in a frame that was not cleared.
std::optional<GradientFill> linear_gradient_fill(const model::LinearGradient& node, float opacity) {
  if (node.stops.empty()) return std::nullopt;
  const auto edges = checked_rect(node.x, node.y, node.width, node.height);
  if (!edges) return std::nullopt;
  const float cx = node.x + 0.5f * node.width;
  const float cy = node.y + 0.5f * node.height;
  const float a = node.angle * 0.017453292f;
  // The axis runs half the box's diagonal each way from its centre, whatever the angle. A 300 x
  // 400 box at (0, 0) has half_diagonal 250 and centre (150, 200): angle 0 gives (150, -50) to
  // (150, 450), and angle 90 gives (-100, 200) to (400, 200). The end stops can therefore lie
  // outside the box.
  const float half_diagonal = 0.5f * std::sqrt(node.width * node.width + node.height * node.height);
  const float sin_a = std::sin(a);
  const float cos_a = std::cos(a);
  return GradientFill{*edges,
                      {{cx - half_diagonal * sin_a, cy - half_diagonal * cos_a},
                       {cx + half_diagonal * sin_a, cy + half_diagonal * cos_a},
                       gradient_stops(node.stops, opacity)}};
}

void draw_linear_gradient(Pixmap& pixmap, const model::LinearGradient& node,
                          const Transform& transform, float opacity) {
  if (const auto fill = linear_gradient_fill(node, opacity))
    fill_rect(pixmap, fill->edges, fill->paint, transform);
}

// Whether drawing `node` on a width x height frame sets every pixel to an
// opaque colour, whatever the frame held: a square-cornered rectangle or a
// linear gradient over the whole frame, opaque and on whole pixels.
bool covers_frame(const model::SceneNode& node, std::uint32_t width, std::uint32_t height) {
  // Identity and opacity 1 here must match what rasterize_scene passes to draw_nodes, or the
  // answer would not hold for the frame actually drawn.
  const Transform identity = Transform::identity();
  if (const auto* rect = std::get_if<model::Rect>(&node)) {
    const auto edges = checked_rect(rect->x, rect->y, rect->width, rect->height);
    return edges && !(rect->corner_radius > 0.0f) &&
           fill_rect_covers(width, height, *edges, paint_color(rect->fill, 1.0f), identity);
  }
  if (const auto* gradient = std::get_if<model::LinearGradient>(&node)) {
    const auto fill = linear_gradient_fill(*gradient, 1.0f);
    return fill && fill_rect_covers(width, height, fill->edges, fill->paint, identity);
  }
  // Other types, including a group that holds a covering rectangle, count as not covering; the
  // only cost is a clear that may not have been needed.
  return false;
}

void draw_radial_gradient(Pixmap& pixmap, const model::RadialGradient& node,
                          const Transform& transform, float opacity) {
  if (node.stops.empty()) return;
  // The circle has the gradient's own centre and radius, so the last stop falls on its edge and
  // the padding beyond it stays outside the shape.
  const auto path = circle_path(node.cx, node.cy, node.radius);
  if (!path) return;
  RadialGradientPaint paint{{node.cx, node.cy}, node.radius, gradient_stops(node.stops, opacity)};
  fill_path(pixmap, *path, paint, transform);
}

}  // namespace

std::uint32_t shader_pattern_side(float value) {
  const float truncated = std::trunc(value);
  std::uint32_t side = 0;
  // Large values are caught before the cast, because converting a float beyond the integer's range
  // is undefined behaviour.
  if (truncated >= 4294967295.0f) {
    side = 4294967295u;
  } else if (truncated > 0.0f) {
    side = static_cast<std::uint32_t>(truncated);
  }
  return std::clamp<std::uint32_t>(side, 16, 256);
}

namespace {

std::uint8_t pattern_byte(float z) {
  // std::clamp passes NaN through, and casting that to an integer is undefined, so it is handled
  // first.
  if (std::isnan(z)) return 0;
  return static_cast<std::uint8_t>(std::trunc(std::clamp(z, 0.0f, 255.0f)));
}

// NaN needs its own test because std::max would return it as its first argument. There is no upper
// limit: a parameter above 1 brightens its channel until pattern_byte caps it at 255.
float pattern_param(float p) { return std::isnan(p) ? 0.1f : std::max(p, 0.1f); }

void draw_shader(Pixmap& pixmap, const model::Shader& node, const Transform& transform,
                 float opacity) {
  const float o = opacity * node.opacity;
  // The negated comparisons reject NaN as well as zero and negative values.
  if (!(o > 0.0f) || !(node.width > 0.0f) || !(node.height > 0.0f)) return;
  // The pattern has its own bounded size, so the per-pixel loop runs at most 256 x 256 = 65536
  // times however large the node is.
  const std::uint32_t w = shader_pattern_side(node.width);
  const std::uint32_t h = shader_pattern_side(node.height);
  auto pattern = Pixmap::create(w, h);
  if (!pattern) return;
  const float p0 = pattern_param(node.params[0]);
  const float p1 = pattern_param(node.params[1]);
  const float p2 = pattern_param(node.params[2]);
  const float t = node.time;
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  for (std::uint32_t j = 0; j < h; ++j) {
    std::uint8_t* row = pattern->row(j);
    const float ny = static_cast<float>(j) / fh;
    for (std::uint32_t i = 0; i < w; ++i) {
      const float nx = static_cast<float>(i) / fw;
      // v stays within -1..1, so 0.5 * v + 0.5 stays within 0..1. At pixel (0, 0) with t = 0 and
      // parameters of 1, v is 0.5 and the bytes are 127, 191, 127.
      const float v = 0.5f * (std::cos(5.0f * nx * ny + t) + std::sin(10.0f * ny + 1.3f * t));
      row[i * 4 + 0] = pattern_byte(((0.5f * std::sin(10.0f * nx + t) + 0.5f) * p0) * 255.0f);
      row[i * 4 + 1] = pattern_byte(((0.5f * v + 0.5f) * p1) * 255.0f);
      row[i * 4 + 2] = pattern_byte(((0.5f * std::sin(5.0f * (nx + ny) + 0.7f * t) + 0.5f) * p2) * 255.0f);
      // Full alpha makes the plain colours above equal to their premultiplied form, which
      // draw_image expects. Opacity is applied there, not here.
      row[i * 4 + 3] = 255;
    }
  }
  // Stretches the pattern to the node's exact size: a width of 512 has a 256-pixel pattern scaled
  // by 2, and a width of 8 has a 16-pixel one scaled by 0.5.
  const Transform placed = transform * Transform::translate(node.x, node.y) *
                           Transform::scale(node.width / fw, node.height / fh);
  draw_image(pixmap, *pattern, placed, std::min(1.0f, o));
}

DrawResult draw_group(Pixmap& pixmap, const model::Group& group, const Transform& transform,
                      RenderContext& context, float opacity) {
  // The order matters: children are scaled, then rotated about the group's origin, then moved, so
  // the translation is not itself scaled or turned by the group.
  const Transform local = Transform::translate(group.translate_x, group.translate_y) *
                          Transform::rotate_degrees(group.rotation) *
                          Transform::scale(group.scale_x, group.scale_y);
  // Opacity is passed down to each child rather than applied to the group as one picture, so
  // overlapping children of a half-opaque group show through each other.
  return draw_nodes(pixmap, group.children, transform * local, context, opacity * group.opacity);
}

// How deep draw_node is nested on this thread.
thread_local int nesting_depth = 0;

// Undoes the count on every way out of draw_node, errors included. Copying is deleted because a
// copy would decrement without having incremented.
struct NestingGuard {
  NestingGuard() { ++nesting_depth; }
  ~NestingGuard() { --nesting_depth; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

}  // namespace

DrawResult draw_node(Pixmap& pixmap, const model::SceneNode& node, const Transform& transform,
                     RenderContext& context, float opacity) {
  const NestingGuard guard;
  // The guard has already counted this node, so level kMaxNestingDepth is still drawn and the next
  // one fails. The limit bounds the recursion through nested nodes, and so the stack it uses.
  if (nesting_depth > kMaxNestingDepth) {
    return std::unexpected(RenderError::scene("scene nesting is deeper than " +
                                              std::to_string(kMaxNestingDepth) + " levels"));
  }
  return std::visit(
      [&](const auto& n) -> DrawResult {
        using Kind = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<Kind, model::Rect>) {
          return draw_rect(pixmap, n, transform, opacity, context.strokes);
        } else if constexpr (std::is_same_v<Kind, model::Circle>) {
          return draw_circle(pixmap, n, transform, opacity, context.strokes);
        } else if constexpr (std::is_same_v<Kind, model::Path>) {
          return draw_path(pixmap, n, transform, opacity, context.strokes);
        } else if constexpr (std::is_same_v<Kind, model::Text>) {
          return draw_text_node(pixmap, n, transform, context, opacity);
        } else if constexpr (std::is_same_v<Kind, model::Image>) {
          return draw_image_node(pixmap, n, transform, context, opacity);
        } else if constexpr (std::is_same_v<Kind, model::Video>) {
          return draw_video_node(pixmap, n, transform, context, opacity);
        } else if constexpr (std::is_same_v<Kind, model::Audio>) {
          // Audio is mixed by the render pipeline; it draws nothing.
        } else if constexpr (std::is_same_v<Kind, model::LinearGradient>) {
          draw_linear_gradient(pixmap, n, transform, opacity);
        } else if constexpr (std::is_same_v<Kind, model::RadialGradient>) {
          draw_radial_gradient(pixmap, n, transform, opacity);
        } else if constexpr (std::is_same_v<Kind, model::Group>) {
          return draw_group(pixmap, n, transform, context, opacity);
        } else if constexpr (std::is_same_v<Kind, model::Layer>) {
          return draw_layer(pixmap, n, transform, context, opacity);
        } else if constexpr (std::is_same_v<Kind, model::AnimatedGif>) {
          return draw_gif_node(pixmap, n, transform, context, opacity);
        } else if constexpr (std::is_same_v<Kind, model::Emoji>) {
          return draw_emoji_node(pixmap, n, transform, context, opacity);
        } else if constexpr (std::is_same_v<Kind, model::Lottie>) {
          return draw_lottie_node(pixmap, n, transform, context, opacity);
        } else if constexpr (std::is_same_v<Kind, model::AudioVisualizer>) {
          return draw_audio_visualizer_node(pixmap, n, transform, context, opacity);
        } else {
          // Reached only by the last remaining type; a type added to the variant without a branch
          // above stops the build here.
          static_assert(std::is_same_v<Kind, model::Shader>);
          draw_shader(pixmap, n, transform, opacity);
        }
        // Ends the branches whose drawing reports no error, and the audio branch.
        return {};
      },
      static_cast<const model::SceneNodeVariant&>(node));
}

DrawResult draw_nodes(Pixmap& pixmap, std::span<const model::SceneNode> nodes,
                      const Transform& transform, RenderContext& context, float opacity) {
  for (const model::SceneNode& node : nodes) {
    // Between nodes: one node may decode, shape or filter for seconds, and a
    // scene may hold thousands of them.
    if (cancelled(context)) return std::unexpected(RenderError::cancelled());
    // Nodes painted before a failure stay in the pixmap; nothing is rolled back.
    if (auto drawn = draw_node(pixmap, node, transform, context, opacity); !drawn) return drawn;
  }
  return {};
}

std::expected<model::RgbaImage, RenderError> rasterize_scene(NativeRenderer& renderer,
                                                             std::span<const model::SceneNode> nodes,
                                                             const model::VideoConfig& config,
                                                             const std::atomic<bool>* cancel) {
  const RenderError invalid = RenderError::init("Failed to create Pixmap \u2014 invalid dimensions");
  // A zero side or a width over the limit is refused before any memory is asked for.
  if (config.width == 0 || config.height == 0 || config.width > kMaxPixmapWidth) {
    return std::unexpected(invalid);
  }
  // A frame whose memory cannot be had is refused the same way. A frame whose
  // first node paints all of it opaquely is not cleared first.
  auto pixmap = !nodes.empty() && covers_frame(nodes.front(), config.width, config.height)
                    ? Pixmap::create_for_overwrite(config.width, config.height)
                    : Pixmap::create(config.width, config.height);
  if (!pixmap) return std::unexpected(invalid);
  // One context serves the whole frame, so strokes at every depth count against a single budget.
  RenderContext context = make_render_context(renderer, config.fps, cancel);
  // With an uncleared pixmap the first node must be drawn before the pixels are read. A cancel
  // ahead of it returns an error here, so unwritten pixels never reach the caller.
  if (auto drawn = draw_nodes(*pixmap, nodes, Transform::identity(), context, 1.0f); !drawn) {
    return std::unexpected(std::move(drawn.error()));
  }
  // The pixmap is given up to the image here and must not be used afterwards.
  auto image = std::move(*pixmap).into_image();
  if (!image) {
    return std::unexpected(RenderError::image_encode("Failed to build RgbaImage from pixel data"));
  }
  return std::move(*image);
}

}  // namespace orvane::scene
