#include "scene/audio_visualizer.h"

#include <algorithm>
#include <cmath>
#include <expected>
#include <memory>
#include <numbers>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "scene/canvas.h"
#include "scene/paint.h"
#include "scene/shape_paths.h"

namespace orvane::scene {

using model::RenderError;

namespace {

// The audio of `source`, or null when it cannot be decoded (ImageAsset: the
// visualiser then draws silence). A refusal fails the frame, as the sandbox's
// does and as the audio node's and get_audio_spectrum's do: a file that is not
// a regular file (a FIFO, a folder, a device) or is over a limit of sound
// files (its size, its decoded samples: MediaAsset), or whose content is a format the media layer may
// not read, such as a playlist naming other files (SecurityViolation).
std::expected<std::shared_ptr<const DecodedAudio>, RenderError> audio_of(RenderContext& context,
                                                                          std::string_view source) {
  auto audio = context.media.load_audio(source, context.asset_roots);
  if (audio) return std::move(*audio);
  if (audio.error().kind == RenderError::Kind::ImageAsset) return nullptr;
  return std::unexpected(std::move(audio.error()));
}

// n levels of the audio at `time_secs`; zeros when the audio cannot be had.
std::expected<std::vector<float>, RenderError> levels(RenderContext& context, std::string_view source,
                                                      std::size_t n, double time_secs) {
  auto audio = audio_of(context, source);
  if (!audio) return std::unexpected(std::move(audio.error()));
  if (!*audio) return std::vector<float>(n, 0.0f);
  auto out = context.media.audio_spectrum(**audio, n, time_secs);
  out.resize(n, 0.0f);
  return out;
}

RenderError too_many_bars(std::uint64_t count) {
  return RenderError::scene("audio visualizer bar count must be at most " +
                            std::to_string(kMaxVisualizerBars) + ", got " + std::to_string(count));
}

DrawResult draw_bars(Pixmap& canvas, RenderContext& context, std::string_view source, float x,
                     float y, float width, float height, double time_secs, const PaintColor& paint,
                     const model::visualizer::Bars& bars, const Transform& transform) {
  const std::uint64_t count = std::max<std::uint64_t>(bars.bar_count, 1);
  if (count > kMaxVisualizerBars) return std::unexpected(too_many_bars(bars.bar_count));
  const auto levels_now = levels(context, source, count, time_secs);
  if (!levels_now) return std::unexpected(levels_now.error());
  const std::vector<float>& values = *levels_now;
  const float n = static_cast<float>(count);
  const float bar_w = std::max((width - (n - 1.0f) * bars.gap) / n, 1.0f);
  const float step = bars.gap + bar_w;
  const float bottom = y + height;
  const float middle = y + height * 0.5f;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float product = values[i] * height;
    const float bar_h = std::isnan(product) ? 2.0f : std::max(product, 2.0f);
    const float top = bars.mirror ? middle - bar_h * 0.5f : bottom - bar_h;
    const float left = x + static_cast<float>(i) * step;
    const auto edges = checked_rect(left, top, bar_w, bar_h);
    if (!edges) continue;
    const auto path = bars.corner_radius > 0.0f
                          ? rounded_rect_path(left, top, bar_w, bar_h, bars.corner_radius)
                          : rect_path(*edges);
    if (path) fill_path(canvas, *path, paint, transform);
  }
  return {};
}

// n samples around `time_secs`: each the mean of the channels at one sample index.
std::expected<std::vector<float>, RenderError> wave_samples(RenderContext& context, std::string_view source,
                                                            std::size_t n, double time_secs) {
  std::vector<float> out(n, 0.0f);
  auto loaded = audio_of(context, source);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return out;
  const DecodedAudio& audio = **loaded;
  if (audio.channels.empty() || audio.sample_rate == 0 || audio.channels[0].empty()) return out;
  const std::size_t length = audio.channels[0].size();
  const double rate = audio.sample_rate;
  const double t0 = std::fmax(time_secs - 0.025, 0.0);
  const double t1 = std::fmin(time_secs + 0.025, audio.duration_secs);  // NaN duration: ignored
  auto index = [&](double t) {
    const double v = std::round(t * rate);
    if (!(v > 0.0)) return std::size_t{0};
    return static_cast<std::size_t>(std::min(v, static_cast<double>(length)));
  };
  const std::size_t s = index(t0);
  const std::size_t e = index(t1);
  if (e <= s) return out;
  const double step = std::max(static_cast<double>(e - s) / static_cast<double>(n), 1.0);
  const float channels = static_cast<float>(audio.channels.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = std::min(static_cast<std::size_t>(std::trunc(i * step)) + s, length - 1);
    float sum = 0.0f;
    for (const auto& channel : audio.channels) sum += k < channel.size() ? channel[k] : 0.0f;
    out[i] = std::clamp(sum / channels, -1.0f, 1.0f);
  }
  return out;
}

DrawResult draw_wave(Pixmap& canvas, RenderContext& context, std::string_view source, float x,
                     float y, float width, float height, double time_secs, model::Color color,
                     const model::visualizer::Wave& wave, const Transform& transform) {
  const float points_f = std::trunc(width * 0.25f);
  const std::size_t n =
      points_f >= 256.0f ? 256 : std::max<std::size_t>(16, points_f > 0.0f ? std::size_t(points_f) : 0);
  const auto samples_now = wave_samples(context, source, n, time_secs);
  if (!samples_now) return std::unexpected(samples_now.error());
  const std::vector<float>& samples = *samples_now;
  const float amp = height * 0.45f;
  const float mid = y + height * 0.5f;
  const float dx = width / static_cast<float>(n - 1);
  std::vector<Point> points(n);
  for (std::size_t i = 0; i < n; ++i) {
    points[i] = {x + static_cast<float>(i) * dx, mid + samples[i] * amp};
  }
  points[0].x = x;
  if (wave.filled) {
    PathBuilder area;
    area.move_to(points[0].x, points[0].y);
    for (std::size_t i = 1; i < n; ++i) area.line_to(points[i].x, points[i].y);
    area.line_to(x + width, y + height);
    area.line_to(x, y + height);
    area.close();
    if (auto path = std::move(area).finish()) {
      model::Color faint = color;
      faint.a = static_cast<std::uint8_t>(std::trunc(std::clamp(color.a * 0.35f, 0.0f, 255.0f)));
      fill_path(canvas, *path, paint_color(faint, 1.0f), transform);
    }
  }
  PathBuilder line;
  line.move_to(points[0].x, points[0].y);
  for (std::size_t i = 1; i < n; ++i) line.line_to(points[i].x, points[i].y);
  if (auto path = std::move(line).finish()) {
    stroke_path(canvas, *path, paint_color(color, 1.0f),
                Stroke{wave.line_width, 4.0f, LineCap::kRound, LineJoin::kRound}, transform);
  }
  return {};
}

DrawResult draw_radial(Pixmap& canvas, RenderContext& context, std::string_view source, float x,
                       float y, float width, float height, double time_secs, const PaintColor& paint,
                       const model::visualizer::Radial& radial, const Transform& transform) {
  const std::uint64_t count = std::max<std::uint64_t>(radial.bar_count, 8);
  if (count > kMaxVisualizerBars) return std::unexpected(too_many_bars(radial.bar_count));
  const auto levels_now = levels(context, source, count, time_secs);
  if (!levels_now) return std::unexpected(levels_now.error());
  const std::vector<float>& values = *levels_now;
  const float n = static_cast<float>(count);
  const float stroke_width = std::clamp((6.2831855f * radial.inner_radius / n) * 0.6f, 1.5f, 6.0f);
  const Stroke stroke{stroke_width, 4.0f, LineCap::kRound, LineJoin::kMiter};
  const float cx = x + width * 0.5f;
  const float cy = y + height * 0.5f;
  constexpr float kPi = std::numbers::pi_v<float>;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float fraction = static_cast<float>(i) / n;
    const float theta = (fraction + fraction) * kPi - kPi / 2.0f;
    const float product = values[i] * radial.bar_length;
    const float len = std::isnan(product) ? 3.0f : std::max(product, 3.0f);
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    PathBuilder spoke;
    spoke.move_to(cx + c * radial.inner_radius, cy + s * radial.inner_radius);
    spoke.line_to(cx + c * (radial.inner_radius + len), cy + s * (radial.inner_radius + len));
    if (auto path = std::move(spoke).finish()) stroke_path(canvas, *path, paint, stroke, transform);
  }
  return {};
}

}  // namespace

DrawResult draw_audio_visualizer(Pixmap& canvas, RenderContext& context, std::string_view source,
                                 float x, float y, float width, float height, double time_secs,
                                 model::Color color, const model::VisualizerStyle& style,
                                 const Transform& transform) {
  if (auto resolved = context.media.resolve_asset_path(context.asset_roots, source); !resolved) {
    return std::unexpected(std::move(resolved.error()));
  }
  const PaintColor paint = paint_color(color, 1.0f);
  return std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, model::visualizer::Bars>) {
          return draw_bars(canvas, context, source, x, y, width, height, time_secs, paint, kind, transform);
        } else if constexpr (std::is_same_v<Kind, model::visualizer::Wave>) {
          return draw_wave(canvas, context, source, x, y, width, height, time_secs, color, kind, transform);
        } else {
          static_assert(std::is_same_v<Kind, model::visualizer::Radial>);
          return draw_radial(canvas, context, source, x, y, width, height, time_secs, paint, kind, transform);
        }
      },
      style);
}

DrawResult draw_audio_visualizer_node(Pixmap& pixmap, const model::AudioVisualizer& node,
                                      const Transform& transform, RenderContext& context,
                                      float opacity) {
  const float o = opacity * node.opacity;
  if (!(o > 0.0f) || !(node.width > 0.0f) || !(node.height > 0.0f)) return {};
  model::Color color = node.color;
  color.a = static_cast<std::uint8_t>(
      std::trunc(std::clamp(std::min(1.0f, o) * static_cast<float>(node.color.a), 0.0f, 255.0f)));
  return draw_audio_visualizer(pixmap, context, node.src, node.x, node.y, node.width, node.height,
                               node.time, color, node.style, transform);
}

}  // namespace orvane::scene
