// Scene methods for media: image, video (two forms), audio (two forms),
// audio_ducked, emoji, lottie and audio_visualizer. Each appends one node.
// Sources are stored exactly as given: nothing is opened or resolved here; the
// asset sandbox applies when the node is drawn or its audio is mixed.
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/case_mapping.h"
#include "model/color_parse.h"
#include "model/white_space.h"
#include "script/scene_api.h"
#include "script/scene_builder.h"
#include "script/script_args.h"

namespace orvane::script {

namespace {

using Result = std::expected<void, rhai::Error>;

std::expected<model::ImageFit, rhai::Error> parse_image_fit(std::string_view fit) {
  if (fit == "cover") return model::ImageFit::Cover;
  if (fit == "contain") return model::ImageFit::Contain;
  if (fit == "fill") return model::ImageFit::Fill;
  if (fit == "none") return model::ImageFit::None;
  if (fit == "scale-down") return model::ImageFit::ScaleDown;
  return std::unexpected(script_runtime_error("invalid image fit '" + std::string(fit) +
                                              "'; expected cover, contain, fill, none, or scale-down"));
}

// A media time that is never an error: below zero or NaN gives zero.
double clamp_time(double time) { return time > 0.0 ? time : 0.0; }

Result image(SceneBuilder& scene, double x, double y, double w, double h, std::string_view src,
             std::string_view fit, double opacity) {
  if (model::trim_white_space(src).empty()) {
    return std::unexpected(script_runtime_error("image source path must not be empty"));
  }
  auto alpha = require_finite_f32("opacity", opacity);
  if (!alpha) return failure(alpha);
  if (!(*alpha >= 0.0f && *alpha <= 1.0f)) {
    return std::unexpected(script_runtime_error("opacity must be between 0.0 and 1.0"));
  }
  auto box = box_arg(x, y, w, h);
  if (!box) return failure(box);
  auto image_fit = parse_image_fit(fit);
  if (!image_fit) return failure(image_fit);
  return scene.append(model::Image{.src = std::string(src), .x = box->x, .y = box->y, .width = box->width,
                                   .height = box->height, .opacity = *alpha, .fit = *image_fit});
}

Result build_video_node(SceneBuilder& scene, double x, double y, double w, double h, std::string_view src,
                        double time, std::string_view fit, double opacity, bool loop) {
  auto source = require_media_source(src);
  if (!source) return failure(source);
  auto seconds = require_not_negative("video time", time);
  if (!seconds) return failure(seconds);
  auto alpha = require_unit_interval("opacity", opacity);
  if (!alpha) return failure(alpha);
  auto box = box_arg(x, y, w, h);
  if (!box) return failure(box);
  auto image_fit = parse_image_fit(fit);
  if (!image_fit) return failure(image_fit);
  return scene.append(model::Video{.src = std::string(src), .time = *seconds, .x = box->x, .y = box->y,
                                   .width = box->width, .height = box->height, .opacity = *alpha, .loop = loop,
                                   .fit = *image_fit});
}

Result video(SceneBuilder& scene, double x, double y, double w, double h, std::string_view src, double time,
             std::string_view fit, double opacity) {
  return build_video_node(scene, x, y, w, h, src, time, fit, opacity, false);
}

Result video_looped(SceneBuilder& scene, double x, double y, double w, double h, std::string_view src, double time,
                    std::string_view fit, double opacity, bool loop) {
  return build_video_node(scene, x, y, w, h, src, time, fit, opacity, loop);
}

Result build_audio_node(SceneBuilder& scene, std::string_view src, bool loop, double source_offset,
                        double timeline_offset, double duration, double volume, double playback_rate) {
  auto source = require_media_source(src);
  if (!source) return failure(source);
  auto length = require_not_negative("audio duration", duration);
  if (!length) return failure(length);
  auto rate = require_finite("audio playback rate", playback_rate);
  if (!rate) return failure(rate);
  if (*rate < 0.5 || *rate > 2.0) {
    return std::unexpected(script_runtime_error("audio playback rate must be between 0.5 and 2.0"));
  }
  auto skip = require_not_negative("audio source offset", source_offset);
  if (!skip) return failure(skip);
  auto start = require_not_negative("audio timeline offset", timeline_offset);
  if (!start) return failure(start);
  auto level = require_unit_interval("audio volume", volume);
  if (!level) return failure(level);
  return scene.append(model::Audio{.duration = *length > 0.0 ? std::optional<double>(*length) : std::nullopt,
                                   .src = std::string(src), .source_offset = *skip, .timeline_offset = *start,
                                   .volume = static_cast<double>(*level), .playback_rate = *rate, .loop = loop});
}

Result audio(SceneBuilder& scene, std::string_view src, double volume) {
  return build_audio_node(scene, src, false, 0.0, 0.0, 0.0, volume, 1.0);
}

Result audio_full(SceneBuilder& scene, std::string_view src, double source_offset, double timeline_offset,
                  double duration, double volume, double playback_rate, bool loop) {
  return build_audio_node(scene, src, loop, source_offset, timeline_offset, duration, volume, playback_rate);
}

// One [time, volume] element of the keyframes of audio_ducked.
std::expected<std::pair<double, double>, rhai::Error> keyframe_arg(const rhai::Dynamic& element) {
  const rhai::Dynamic& value = element.flat();
  if (!value.is(rhai::Type::Array)) {
    return std::unexpected(script_runtime_error("audio keyframes must be [time, volume] arrays"));
  }
  const rhai::Array& pair = value.as_array();
  for (const rhai::Dynamic& item : pair) {
    if (!item.flat().is(rhai::Type::Float)) {
      return std::unexpected(script_runtime_error("audio keyframes must be [time, volume] arrays"));
    }
  }
  if (pair.size() != 2) {
    return std::unexpected(script_runtime_error("audio keyframes must contain exactly [time, volume]"));
  }
  auto time = require_not_negative("audio keyframe time", pair[0].flat().as_float());
  if (!time) return failure(time);
  auto level = require_finite("audio keyframe volume", pair[1].flat().as_float());
  if (!level) return failure(level);
  if (*level < 0.0 || *level > 1.0) {
    return std::unexpected(script_runtime_error("audio keyframe volume must be between 0.0 and 1.0"));
  }
  return std::pair{*time, *level};
}

Result audio_ducked(SceneBuilder& scene, std::string_view src, double volume, const rhai::Array& keyframes) {
  auto source = require_media_source(src);
  if (!source) return failure(source);
  std::vector<std::pair<double, double>> pairs;
  pairs.reserve(keyframes.size());
  for (const rhai::Dynamic& element : keyframes) {
    auto pair = keyframe_arg(element);
    if (!pair) return failure(pair);
    pairs.push_back(*pair);
  }
  auto level = require_unit_interval("audio volume", volume);
  if (!level) return failure(level);
  return scene.append(model::Audio{.src = std::string(src), .keyframes = std::move(pairs),
                                   .volume = static_cast<double>(*level)});
}

Result emoji(SceneBuilder& scene, double x, double y, double size, std::string_view text) {
  auto fx = require_finite_f32("x", x);
  if (!fx) return failure(fx);
  auto fy = require_finite_f32("y", y);
  if (!fy) return failure(fy);
  auto fsize = require_non_negative_f32("size", size);
  if (!fsize) return failure(fsize);
  return scene.append(model::Emoji{.text = std::string(text), .x = *fx, .y = *fy, .size = *fsize});
}

Result lottie(SceneBuilder& scene, double x, double y, double w, double h, std::string_view src, double time) {
  auto box = box_arg(x, y, w, h);
  if (!box) return failure(box);
  return scene.append(model::Lottie{.src = std::string(src), .time = clamp_time(time), .x = box->x, .y = box->y,
                                    .width = box->width, .height = box->height});
}

// The style text, lower-cased, compared exactly.
model::VisualizerStyle visualizer_style(std::string_view style, double w, double h) {
  const std::string word = base::unicode_lower(style);
  if (word == "wave") return model::visualizer::Wave{.line_width = 3.0f, .filled = true};
  if (word == "radial" || word == "circle") {
    const double m = std::fmin(w, h);  // the other side when one is NaN
    return model::visualizer::Radial{.bar_count = 48, .inner_radius = static_cast<float>(0.35 * m),
                                     .bar_length = static_cast<float>(0.25 * m)};
  }
  return model::visualizer::Bars{.bar_count = 32, .gap = 4.0f, .corner_radius = 2.0f, .mirror = false};
}

Result audio_visualizer(SceneBuilder& scene, double x, double y, double w, double h, std::string_view src,
                        double time, std::string_view style, std::string_view color) {
  model::VisualizerStyle chosen = visualizer_style(style, w, h);
  auto box = box_arg(x, y, w, h);
  if (!box) return failure(box);
  const model::Color fill = model::parse_hex_rgba(color).value_or(model::Color{255, 255, 255, 255});
  return scene.append(model::AudioVisualizer{.src = std::string(src), .style = std::move(chosen),
                                             .time = clamp_time(time), .x = box->x, .y = box->y,
                                             .width = box->width, .height = box->height, .color = fill});
}

}  // namespace

void register_media_functions(rhai::Engine& engine) {
  engine.register_fn("image", image);
  engine.register_fn("video", video);
  engine.register_fn("video", video_looped);
  engine.register_fn("audio", audio);
  engine.register_fn("audio", audio_full);
  engine.register_fn("audio_ducked", audio_ducked);
  engine.register_fn("emoji", emoji);
  engine.register_fn("lottie", lottie);
  engine.register_fn("audio_visualizer", audio_visualizer);
}

}  // namespace orvane::script
