// The scene model: the drawable nodes that every producer of frames builds
// (built-in compositions, scene scripts, the layout bridge, chart, diagram, SVG
// and 3D importers) and that the rasterizer draws, one ordered list per frame.
//
// Conventions every kind follows:
// - coordinates and sizes are pixels of the output frame as f32, origin at the
//   top-left, y downwards;
// - angles are degrees (a positive rotation turns clockwise on screen), except
//   filter::ChromaticAberration::angle, which is radians;
// - media times are seconds as double; Shader::time is a float;
// - a list is drawn in order, each node over the ones before it;
// - opacity multiplies down the tree and is clamped to 0..1 where applied; a
//   Layer draws its children at opacity 1 and applies its opacity once when it
//   composites;
// - node colours have straight alpha; frames are premultiplied.
//
// Nodes are plain values: they own their texts and child lists, are never
// shared between two parents and hold no references. Copying a node copies the
// whole subtree. Defaults below are those of a freshly made node; producers set
// every field they mean.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/color.h"

namespace orvane::model {

// ---------------------------------------------------------------------------
// Field types

struct GradientStop {
  float offset = 0.0f;  // 0 at the start, 1 at the end; clamped when drawn, non-finite counts as 0
  Color color{};

  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

// How a raster is placed into a node's box. Script keywords: "cover",
// "contain", "fill", "none", "scale-down".
enum class ImageFit : std::uint8_t { Cover = 0, Contain = 1, Fill = 2, None = 3, ScaleDown = 4 };

// How the time of an AnimatedGif or Lottie node maps onto the animation:
// Loop wraps, Clamp holds the first or last frame, Once shows nothing after the end.
enum class LoopMode : std::uint8_t { Loop = 0, Clamp = 1, Once = 2 };

// How a Layer is composited onto what lies below it: the W3C Compositing and
// Blending separable modes; Normal is source-over.
enum class BlendMode : std::uint8_t {
  Normal = 0,
  Multiply = 1,
  Screen = 2,
  Overlay = 3,
  Darken = 4,
  Lighten = 5,
  ColorDodge = 6,
  ColorBurn = 7,
  HardLight = 8,
  SoftLight = 9,
  Difference = 10,
  Exclusion = 11,
};

// How a layer's mask nodes become a mask: the mask surface's alpha, or its
// luminance times its alpha.
enum class MaskMode : std::uint8_t { Alpha = 0, Luminance = 1 };

// The optional clip of a Layer. Index 0 is a (rounded) rectangle, 1 a path.
namespace clip {
struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float corner_radius = 0.0f;  // above 0 rounds the corners

  friend bool operator==(const Rect&, const Rect&) = default;
};
struct Path {
  std::string d{};  // SVG path data, read by the same reader as Path nodes

  friend bool operator==(const Path&, const Path&) = default;
};
}  // namespace clip
using ClipShape = std::variant<clip::Rect, clip::Path>;

// The optional shadow drawn under a Layer.
struct DropShadow {
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  float blur_sigma = 0.0f;  // 0..100
  Color color{};

  friend bool operator==(const DropShadow&, const DropShadow&) = default;
};

// One entry of a layer's filter chain. The variant index is the filter kind
// number (Blur 0 ... CameraMotionBlur 14).
namespace filter {
struct Blur {
  float sigma = 0.0f;
  friend bool operator==(const Blur&, const Blur&) = default;
};
struct Brightness {
  float factor = 1.0f;
  friend bool operator==(const Brightness&, const Brightness&) = default;
};
struct Grayscale {
  float amount = 0.0f;
  friend bool operator==(const Grayscale&, const Grayscale&) = default;
};
struct Opacity {
  float opacity = 1.0f;
  friend bool operator==(const Opacity&, const Opacity&) = default;
};
struct ChromaticAberration {
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  float angle = 0.0f;  // radians
  friend bool operator==(const ChromaticAberration&, const ChromaticAberration&) = default;
};
struct Vignette {
  float radius = 0.0f;
  float strength = 0.0f;
  float roundness = 0.0f;
  friend bool operator==(const Vignette&, const Vignette&) = default;
};
struct Contrast {
  float factor = 1.0f;
  friend bool operator==(const Contrast&, const Contrast&) = default;
};
struct Saturation {
  float factor = 1.0f;
  friend bool operator==(const Saturation&, const Saturation&) = default;
};
struct HueRotate {
  float degrees = 0.0f;
  friend bool operator==(const HueRotate&, const HueRotate&) = default;
};
struct Invert {
  float amount = 0.0f;
  friend bool operator==(const Invert&, const Invert&) = default;
};
struct Tint {
  Color color{};
  float amount = 0.0f;
  friend bool operator==(const Tint&, const Tint&) = default;
};
struct Duotone {
  Color dark{};
  Color light{};
  friend bool operator==(const Duotone&, const Duotone&) = default;
};
struct ColorGrading {
  std::optional<Color> tint{};
  float contrast = 1.0f;
  float saturation = 1.0f;
  float gamma = 1.0f;
  friend bool operator==(const ColorGrading&, const ColorGrading&) = default;
};
struct ColorKey {
  Color color{};
  float tolerance = 0.0f;
  float softness = 0.0f;
  float spill = 0.0f;
  friend bool operator==(const ColorKey&, const ColorKey&) = default;
};
struct CameraMotionBlur {
  float shutter_angle = 0.0f;  // degrees
  std::uint32_t samples = 0;
  float phase = 0.0f;
  friend bool operator==(const CameraMotionBlur&, const CameraMotionBlur&) = default;
};
}  // namespace filter
using LayerFilter =
    std::variant<filter::Blur, filter::Brightness, filter::Grayscale, filter::Opacity,
                 filter::ChromaticAberration, filter::Vignette, filter::Contrast,
                 filter::Saturation, filter::HueRotate, filter::Invert, filter::Tint,
                 filter::Duotone, filter::ColorGrading, filter::ColorKey, filter::CameraMotionBlur>;

// The style of an AudioVisualizer with that style's parameters. The variant
// index is the style number (Bars 0, Wave 1, Radial 2).
namespace visualizer {
struct Bars {
  std::uint64_t bar_count = 0;
  float gap = 0.0f;
  float corner_radius = 0.0f;
  bool mirror = false;
  friend bool operator==(const Bars&, const Bars&) = default;
};
struct Wave {
  float line_width = 0.0f;
  bool filled = false;
  friend bool operator==(const Wave&, const Wave&) = default;
};
struct Radial {
  std::uint64_t bar_count = 0;
  float inner_radius = 0.0f;
  float bar_length = 0.0f;
  friend bool operator==(const Radial&, const Radial&) = default;
};
}  // namespace visualizer
using VisualizerStyle = std::variant<visualizer::Bars, visualizer::Wave, visualizer::Radial>;

// ---------------------------------------------------------------------------
// Node kinds, in tag order.

struct SceneNode;

struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  Color fill{};
  float stroke_width = 0.0f;   // the stroke is drawn only above 0
  float corner_radius = 0.0f;  // above 0 rounds the corners
  std::optional<Color> stroke{};

  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Circle {
  float cx = 0.0f;
  float cy = 0.0f;
  float radius = 0.0f;
  Color fill{};
  float stroke_width = 0.0f;
  std::optional<Color> stroke{};

  friend bool operator==(const Circle&, const Circle&) = default;
};

struct Path {
  std::string d{};  // SVG path data in frame pixels
  float stroke_width = 0.0f;
  float opacity = 1.0f;
  std::optional<Color> fill{};  // non-zero winding
  std::optional<Color> stroke{};

  friend bool operator==(const Path&, const Path&) = default;
};

struct Text {
  std::string text{};                // one line
  std::vector<std::string> fonts{};  // tried in order, then the renderer's default font
  float x = 0.0f;                    // left edge of the pen
  float y = 0.0f;                    // baseline
  float size = 0.0f;                 // font size in pixels
  Color color{};
  std::uint16_t weight = 400;  // 400 regular, 700 bold

  friend bool operator==(const Text&, const Text&) = default;
};

struct Image {
  std::string src{};  // file path or data URI
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float opacity = 1.0f;
  ImageFit fit = ImageFit::Cover;

  friend bool operator==(const Image&, const Image&) = default;
};

struct Video {
  std::string src{};
  double time = 0.0;  // seconds into the video
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float opacity = 1.0f;
  bool loop = false;
  ImageFit fit = ImageFit::Cover;

  friend bool operator==(const Video&, const Video&) = default;
};

// Draws nothing; the render pipeline collects it into the audio mix.
struct Audio {
  std::optional<double> duration{};  // seconds
  std::string src{};
  std::vector<std::pair<double, double>> keyframes{};  // (time in seconds, volume 0..1)
  double source_offset = 0.0;                          // seconds skipped in the source
  double timeline_offset = 0.0;                        // start on the timeline, seconds
  double volume = 1.0;                                 // 0..1
  double playback_rate = 1.0;                          // 0.5..2.0
  bool loop = false;

  friend bool operator==(const Audio&, const Audio&) = default;
};

struct LinearGradient {
  std::vector<GradientStop> stops{};  // empty draws nothing
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  // Degrees: at 0 offset 0 lies above the centre and offset 1 below it; at 90
  // offset 0 lies to the left and offset 1 to the right.
  float angle = 0.0f;

  friend bool operator==(const LinearGradient&, const LinearGradient&) = default;
};

struct RadialGradient {
  std::vector<GradientStop> stops{};  // from the centre (0) to the rim (1)
  float cx = 0.0f;
  float cy = 0.0f;
  float radius = 0.0f;

  friend bool operator==(const RadialGradient&, const RadialGradient&) = default;
};

// Draws its children scaled, then rotated about its origin, then translated,
// and only then under the inherited transform.
struct Group {
  // No default member initialiser on the members that hold SceneNode, still
  // incomplete here: `{}` would need the vector's destructor now, which
  // clang refuses. They are empty by default all the same; a designated
  // initialiser that leaves them out draws g++'s missing-initializer warning.
  std::vector<SceneNode> children;
  float translate_x = 0.0f;
  float translate_y = 0.0f;
  float scale_x = 1.0f;
  float scale_y = 1.0f;
  float rotation = 0.0f;  // degrees
  float opacity = 1.0f;   // also scales the volume of Audio nodes inside

  friend bool operator==(const Group&, const Group&);
};

// An offscreen surface composited with filters, mask, clip, shadow, opacity
// and a blend mode.
struct Layer {
  std::vector<LayerFilter> filters{};  // applied in list order
  std::vector<SceneNode> children;                // no `{}`: see Group
  std::optional<std::vector<SceneNode>> mask;     // absent and empty differ
  std::optional<ClipShape> clip{};
  std::optional<DropShadow> shadow{};
  float opacity = 1.0f;  // also scales the volume of Audio nodes inside
  MaskMode mask_mode = MaskMode::Alpha;
  BlendMode blend_mode = BlendMode::Normal;

  friend bool operator==(const Layer&, const Layer&);
};

struct AnimatedGif {
  std::string src{};
  double time = 0.0;
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float speed = 1.0f;
  float opacity = 1.0f;
  LoopMode loop_mode = LoopMode::Loop;
  ImageFit fit = ImageFit::Cover;

  friend bool operator==(const AnimatedGif&, const AnimatedGif&) = default;
};

struct Emoji {
  std::string text{};  // the emoji sequence
  float x = 0.0f;      // left edge of the size x size box
  float y = 0.0f;      // top edge
  float size = 0.0f;
  float opacity = 1.0f;

  friend bool operator==(const Emoji&, const Emoji&) = default;
};

struct Lottie {
  std::string src{};
  double time = 0.0;
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float speed = 1.0f;
  float opacity = 1.0f;
  LoopMode loop_mode = LoopMode::Loop;

  friend bool operator==(const Lottie&, const Lottie&) = default;
};

struct AudioVisualizer {
  std::string src{};
  VisualizerStyle style{};
  double time = 0.0;  // seconds into the audio
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  Color color{};
  float opacity = 1.0f;

  friend bool operator==(const AudioVisualizer&, const AudioVisualizer&) = default;
};

// A procedural pattern. `src` is kept with the node and never evaluated; the
// first three params scale red, green and blue, the fourth has no effect.
struct Shader {
  std::string src{};
  std::array<float, 4> params{};
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float time = 0.0f;  // seconds
  float opacity = 1.0f;

  friend bool operator==(const Shader&, const Shader&) = default;
};

// The variant index is the node's tag: Rect 0 ... Shader 15.
using SceneNodeVariant =
    std::variant<Rect, Circle, Path, Text, Image, Video, Audio, LinearGradient, RadialGradient,
                 Group, Layer, AnimatedGif, Emoji, Lottie, AudioVisualizer, Shader>;

// One drawable element. It is a std::variant of the kinds above, so
// std::visit, std::get_if and index() work on it directly:
//   nodes.push_back(Rect{.width = 10, .height = 10, .fill = {255, 0, 0}});
//   if (const auto* group = std::get_if<Group>(&node)) ...
struct SceneNode : SceneNodeVariant {
  using SceneNodeVariant::SceneNodeVariant;
  using SceneNodeVariant::operator=;

  friend bool operator==(const SceneNode& a, const SceneNode& b) {
    return static_cast<const SceneNodeVariant&>(a) == static_cast<const SceneNodeVariant&>(b);
  }
};

// An owned, ordered list of nodes: one frame's scene or a container's children.
using NodeList = std::vector<SceneNode>;

// What a walk into containers finds inside a node: a Group's or a Layer's
// children (a layer's mask is not among them) with the container's opacity,
// which also scales the volume of the Audio inside; nothing for every other
// kind. Every kind is named where this is defined, so a new container kind
// does not compile until it says what it holds.
struct NodeChildren {
  std::span<const SceneNode> nodes;
  float opacity = 1.0f;
};
[[nodiscard]] NodeChildren children_of(const SceneNode& node);

inline bool operator==(const Group& a, const Group& b) {
  return a.children == b.children && a.translate_x == b.translate_x &&
         a.translate_y == b.translate_y && a.scale_x == b.scale_x && a.scale_y == b.scale_y &&
         a.rotation == b.rotation && a.opacity == b.opacity;
}

inline bool operator==(const Layer& a, const Layer& b) {
  return a.filters == b.filters && a.children == b.children && a.mask == b.mask &&
         a.clip == b.clip && a.shadow == b.shadow && a.opacity == b.opacity &&
         a.mask_mode == b.mask_mode && a.blend_mode == b.blend_mode;
}

}  // namespace orvane::model
